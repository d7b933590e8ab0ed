# A program that defines the malloc family, which the C library keeps replaceable.
libc_test_program(override_malloc SOURCES ${CMAKE_CURRENT_LIST_DIR}/override_malloc.c)
