# Semaphores, read-write locks and barriers (cases chosen by argv[1]).
libc_test_program(sync_objects SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_objects.c)
