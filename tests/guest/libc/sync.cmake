# Semaphores, read-write locks, barriers and spin locks: calls in the initial thread, cases
# between a few threads, stress runs across threads (cases chosen by argv[1]).
libc_test_program(sync_objects SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_objects.c)
libc_test_program(sync_stress SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_stress.c)
libc_test_program(sync_threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_threads.c)
