# The file-call test programs, and the ten-byte file they read from the rom.
libc_test_program(file_fd SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_fd.c)
libc_test_program(file_path SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_path.c)
libc_test_program(file_fake SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_fake.c
  ${CMAKE_CURRENT_LIST_DIR}/file_fakefs.cpp)
# The fake file system is freestanding C++ on the VFS interface.
target_include_directories(file_fake PRIVATE ${CMAKE_SOURCE_DIR}/orvel_vfs/include
  ${CMAKE_SOURCE_DIR}/sys/include)
target_compile_options(file_fake PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:-std=gnu++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics -nostdinc++>)
file(WRITE ${VQ_ROM_DIR}/tests/libc/file_data.txt "0123456789")
