# The portable C library's corrected results: floating-point output, string to floating
# point, math functions and the smaller faults (tables of cases, each program prints what
# differs and "<name> ok").
libc_test_program(portable_printf SOURCES ${CMAKE_CURRENT_LIST_DIR}/portable_printf.c)
libc_test_program(portable_strtod SOURCES ${CMAKE_CURRENT_LIST_DIR}/portable_strtod.c)
libc_test_program(portable_misc SOURCES ${CMAKE_CURRENT_LIST_DIR}/portable_misc.c)
