# One operation of each exported family, linked as a toolchain links: against libc.so with
# -lm and -lpthread, the service interfaces through their own headers.
libc_test_program(families SOURCES ${CMAKE_CURRENT_LIST_DIR}/families.c
  LINK_OPTIONS -L${VQ_LINK_DIR} -lm -lpthread)
add_dependencies(families libc_stub_m libc_stub_pthread)
target_include_directories(families PRIVATE ${CMAKE_SOURCE_DIR}/sys/include
  ${CMAKE_SOURCE_DIR}/client/include ${CMAKE_SOURCE_DIR}/util/include
  ${CMAKE_SOURCE_DIR}/vqutil/include)
