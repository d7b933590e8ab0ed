# Signals, fixed-answer calls, readiness waiting and socket calls (cases chosen by argv[1]).
libc_test_program(sys_signal SOURCES ${CMAKE_CURRENT_LIST_DIR}/sys_signal.c)
libc_test_program(sys_fixed SOURCES ${CMAKE_CURRENT_LIST_DIR}/sys_fixed.c)
libc_test_program(sys_ready SOURCES ${CMAKE_CURRENT_LIST_DIR}/sys_ready.c
  ${CMAKE_CURRENT_LIST_DIR}/sys_sockfake.cpp)
# The socket file is freestanding C++ on the VFS interface.
target_include_directories(sys_ready PRIVATE ${CMAKE_SOURCE_DIR}/orvel_vfs/include
  ${CMAKE_SOURCE_DIR}/sys/include)
target_compile_options(sys_ready PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:-std=gnu++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics -nostdinc++>)
