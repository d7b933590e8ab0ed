# The fuzz targets (fuzz/): a build of their own with clang and libFuzzer in build/fuzz,
# configured and built with this one, so the GCC build stays as it is. Each target gets a
# short run as a test; `make fuzz` runs them long.
find_program(VQ_FUZZ_CC NAMES clang-14 clang)
find_program(VQ_FUZZ_CXX NAMES clang++-14 clang++)
if(NOT VQ_FUZZ_CC OR NOT VQ_FUZZ_CXX)
  message(WARNING "no clang: the fuzz targets are not built (scripts/bootstrap installs it)")
  return()
endif()

set(VQ_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(fuzz_build
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/fuzz
  BINARY_DIR ${VQ_FUZZ_DIR}
  CMAKE_ARGS -DCMAKE_C_COMPILER=${VQ_FUZZ_CC} -DCMAKE_CXX_COMPILER=${VQ_FUZZ_CXX}
             -DCMAKE_BUILD_TYPE=RelWithDebInfo
  CMAKE_GENERATOR Ninja
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
foreach(src ${fuzz_sources})
  get_filename_component(name ${src} NAME_WE)
  add_test(NAME fuzz.${name} COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run short ${VQ_FUZZ_DIR} ${name})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
endforeach()
