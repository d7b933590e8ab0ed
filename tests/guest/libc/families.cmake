# One operation of each exported family, linked as a toolchain links: against libc.so with
# -lm and -lpthread, the service interfaces through their own headers.
libc_test_program(families SOURCES ${CMAKE_CURRENT_LIST_DIR}/families.c
  LINK_OPTIONS -L${VQ_LINK_DIR} -lm -lpthread)
add_dependencies(families libc_stub_m libc_stub_pthread)
target_include_directories(families PRIVATE ${CMAKE_SOURCE_DIR}/sys/include
  ${CMAKE_SOURCE_DIR}/client/include ${CMAKE_SOURCE_DIR}/util/include
  ${CMAKE_SOURCE_DIR}/vqutil/include)
# The client classes from C++ (freestanding: no C++ library needed).
libc_test_program(families_cxx SOURCES ${CMAKE_CURRENT_LIST_DIR}/families_cxx.cpp)
target_include_directories(families_cxx PRIVATE ${CMAKE_SOURCE_DIR}/sys/include
  ${CMAKE_SOURCE_DIR}/client/include ${CMAKE_SOURCE_DIR}/util/include)
target_compile_options(families_cxx PRIVATE -std=gnu++20 -fno-exceptions -fno-rtti -nostdinc++)
