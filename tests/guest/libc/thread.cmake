# The thread library's objects in the initial thread (cases chosen by argv[1]).
libc_test_program(thread_objects SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_objects.c)
# Real threads: creation, join, detach, exit, cancellation, churn (cases chosen by argv[1]).
libc_test_program(thread_life SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_life.c)
# Thread figures for make bench (rom/bench/thread_bench); bench/ links its glibc peer.
libc_test_program(thread_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_bench.c ROM_DIR bench)
