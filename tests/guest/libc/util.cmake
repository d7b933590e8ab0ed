# The utility library as programs get it from libc.so: the option parser and argument
# splitter, and the list allocator (cases chosen by argv[1]).
foreach(p util_cmdline util_list_alloc)
  libc_test_program(${p} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${p}.c)
  target_include_directories(${p} PRIVATE ${CMAKE_SOURCE_DIR}/vqutil/include)
endforeach()
