# Helpers for the guest part: one line adds a program or a shared library to the rom tree.
#
#   vq_add_guest_program(NAME SOURCES a.c b.S [ROM_DIR tests] [LIBS lib...] [FREESTANDING_RT])
#   vq_add_guest_library(NAME SOURCES a.c [ROM_DIR tests] [LIBS lib...])
#
# Programs are linked statically; with FREESTANDING_RT they get the test runtime
# (entry, log printing, exit through the parent). Outputs land in ${VQ_ROM_DIR}/<ROM_DIR>.

function(_vq_rom_output target rom_dir)
  if(rom_dir)
    set(out "${VQ_ROM_DIR}/${rom_dir}")
  else()
    set(out "${VQ_ROM_DIR}")
  endif()
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${out}"
    LIBRARY_OUTPUT_DIRECTORY "${out}")
endfunction()

function(vq_add_guest_program name)
  cmake_parse_arguments(A "FREESTANDING_RT" "ROM_DIR;OUTPUT_NAME" "SOURCES;LIBS;LINK_OPTIONS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_FREESTANDING_RT)
    target_link_libraries(${name} PRIVATE vqrt)
  endif()
  if(A_LIBS)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
  endif()
  target_link_libraries(${name} PRIVATE gcc)
  if(A_LINK_OPTIONS)
    target_link_options(${name} PRIVATE ${A_LINK_OPTIONS})
  endif()
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  _vq_rom_output(${name} "${A_ROM_DIR}")
endfunction()

function(vq_add_guest_library name)
  cmake_parse_arguments(A "" "ROM_DIR;OUTPUT_NAME" "SOURCES;LIBS;LINK_OPTIONS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" POSITION_INDEPENDENT_CODE ON)
  if(A_LIBS)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
  endif()
  if(A_LINK_OPTIONS)
    target_link_options(${name} PRIVATE ${A_LINK_OPTIONS})
  endif()
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  _vq_rom_output(${name} "${A_ROM_DIR}")
endfunction()
