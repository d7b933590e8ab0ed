# A program that defines the malloc family, which the C library keeps replaceable.
libc_test_program(override_malloc SOURCES ${CMAKE_CURRENT_LIST_DIR}/override_malloc.c)
# Objects and hooks that libc.so keeps preemptible, copy-relocated into or defined by a
# program built without PIC.
libc_test_program(preempt_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/preempt_data.c)
target_compile_options(preempt_data PRIVATE -fno-pic)
