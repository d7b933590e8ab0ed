# dlopen and its family: small fixture libraries on libc in rom/tests/dlopen, loaded by path
# at run time (their sonames are those paths, so they find each other), and the program
# that loads them (cases chosen by argv[1]).
set(DLOPEN_FX ${CMAKE_SOURCE_DIR}/tests/guest/loader/dlopen)
set(DLOPEN_ROM ${VQ_ROM_DIR}/tests/dlopen)

# dlopen_fixture(NAME SOURCES ... [DIR d] [LIBS ...] [OPTIONS ...] [LINK_OPTIONS ...])
function(dlopen_fixture name)
  cmake_parse_arguments(A "" "DIR" "SOURCES;LIBS;OPTIONS;LINK_OPTIONS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${DLOPEN_ROM})
  endif()
  add_library(${name} SHARED ${A_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" POSITION_INDEPENDENT_CODE ON
    LIBRARY_OUTPUT_DIRECTORY ${A_DIR})
  target_link_libraries(${name} PRIVATE uclibc_headers ${A_LIBS} libc gcc)
  target_compile_options(${name} PRIVATE -nostdinc -Wall -Wextra -O2 -D_GNU_SOURCE ${A_OPTIONS})
  target_link_options(${name} PRIVATE -Wl,-soname,rom/tests/dlopen/${name}.so
    -Wl,--hash-style=both ${A_LINK_OPTIONS})
  if(NOT VQ_LIBC_READY)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

dlopen_fixture(libdl_dep SOURCES ${DLOPEN_FX}/dl_dep.c)
dlopen_fixture(libdl_top SOURCES ${DLOPEN_FX}/dl_top.c LIBS libdl_dep)
dlopen_fixture(libdl_undef SOURCES ${DLOPEN_FX}/dl_undef.c OPTIONS -fplt)
dlopen_fixture(libdl_undef_data SOURCES ${DLOPEN_FX}/dl_undef_data.c)
# Named by libdl_lost.so but kept out of the rom.
dlopen_fixture(libdl_absent SOURCES ${DLOPEN_FX}/dl_absent.c DIR ${CMAKE_CURRENT_BINARY_DIR}/absent)
dlopen_fixture(libdl_lost SOURCES ${DLOPEN_FX}/dl_lost.c LIBS libdl_absent)
dlopen_fixture(libdl_nodelete SOURCES ${DLOPEN_FX}/dl_nodelete.c LINK_OPTIONS -Wl,-z,nodelete)
dlopen_fixture(libdl_tls SOURCES ${DLOPEN_FX}/dl_tls.c)
dlopen_fixture(libdl_tls_trad SOURCES ${DLOPEN_FX}/dl_tls.c OPTIONS -mtls-dialect=trad)
dlopen_fixture(libdl_lazy_dep SOURCES ${DLOPEN_FX}/dl_lazy_dep.c)
dlopen_fixture(libdl_lazy SOURCES ${DLOPEN_FX}/dl_lazy.c LIBS libdl_lazy_dep OPTIONS -fplt)
file(WRITE ${DLOPEN_ROM}/not_elf.so "not an ELF file\n")

libc_test_program(dlopen_cases SOURCES ${CMAKE_CURRENT_LIST_DIR}/dlopen_cases.c
  LINK_OPTIONS -L${VQ_LINK_DIR} -ldl)
target_compile_options(dlopen_cases PRIVATE -D_GNU_SOURCE)
add_dependencies(dlopen_cases libc_stub_dl libdl_dep libdl_top libdl_undef libdl_undef_data
  libdl_lost libdl_nodelete libdl_tls libdl_tls_trad libdl_lazy libdl_lazy_dep)

# The dlopen figure for make bench (rom/bench/dlopen_bench) and its library.
dlopen_fixture(libdl_bench SOURCES ${DLOPEN_FX}/dl_bench.c)
libc_test_program(dlopen_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/dlopen_bench.c ROM_DIR bench
  LINK_OPTIONS -L${VQ_LINK_DIR} -ldl)
add_dependencies(dlopen_bench libc_stub_dl libdl_bench)
