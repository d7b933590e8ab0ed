# Start-up and exit, memory mapping and clocks (cases chosen by argv[1]).
# start_cases needs a library with a finaliser, found by its path, and its crt's _fini
# redirected to a function of its own, which is also its DT_FINI.
add_library(start_lib SHARED ${CMAKE_CURRENT_LIST_DIR}/start_lib.c)
set_target_properties(start_lib PROPERTIES POSITION_INDEPENDENT_CODE ON
  LIBRARY_OUTPUT_DIRECTORY ${VQ_ROM_DIR}/tests/libc)
target_link_libraries(start_lib PRIVATE uclibc_headers libc gcc)
target_compile_options(start_lib PRIVATE -nostdinc -Wall -Wextra -O2)
target_link_options(start_lib PRIVATE -Wl,-soname,rom/tests/libc/libstart_lib.so -Wl,--hash-style=gnu)
if(NOT VQ_LIBC_READY)
  set_target_properties(start_lib PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
libc_test_program(start_cases SOURCES ${CMAKE_CURRENT_LIST_DIR}/start_cases.c LIBS start_lib
  LINK_OPTIONS -Wl,--wrap=_fini -Wl,-fini=__wrap__fini)
# mem_probe needs nothing and comes after libc among mem_cases' libraries, so the loader
# initialises it first.
add_library(mem_probe SHARED ${CMAKE_CURRENT_LIST_DIR}/mem_probe.c)
set_target_properties(mem_probe PROPERTIES POSITION_INDEPENDENT_CODE ON
  LIBRARY_OUTPUT_DIRECTORY ${VQ_ROM_DIR}/tests/libc)
target_compile_options(mem_probe PRIVATE -Wall -Wextra -O2)
target_link_options(mem_probe PRIVATE -Wl,-soname,rom/tests/libc/libmem_probe.so -Wl,--hash-style=gnu)
libc_test_program(mem_cases SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_cases.c LINK_OPTIONS mem_probe)
libc_test_program(time_cases SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_cases.c)
libc_test_program(time_override SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_override.c)
# Four pages: page i is filled with the letter 'a' + i.
string(REPEAT "a" 4096 mem_page_a)
string(REPEAT "b" 4096 mem_page_b)
string(REPEAT "c" 4096 mem_page_c)
string(REPEAT "d" 4096 mem_page_d)
file(WRITE ${VQ_ROM_DIR}/tests/libc/mem_pages.txt "${mem_page_a}${mem_page_b}${mem_page_c}${mem_page_d}")
