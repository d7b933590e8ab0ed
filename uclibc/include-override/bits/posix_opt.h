/* POSIX options of the Vq runtime. Never include this file directly; use <unistd.h>.
   A value of -1 means that the option is not supported; the C library adjusts a few more
   after this file (bits/uClibc_posix_opt.h). */
#ifndef _BITS_POSIX_OPT_H
#define _BITS_POSIX_OPT_H	1

/* Mandatory options, as far as programs test them. */
#define _POSIX_JOB_CONTROL	1
#define _POSIX_SAVED_IDS	1
#define _POSIX_CHOWN_RESTRICTED	0
#define _POSIX_VDISABLE		'\0'
#define _POSIX_NO_TRUNC		1
#define _POSIX_REGEXP		1
#define _POSIX_SHELL		1
#define _POSIX2_CHAR_TERM	200809L

/* Files and memory. */
#define _POSIX_FSYNC		200809L
#define _POSIX_SYNCHRONIZED_IO	-1
#define _POSIX_MAPPED_FILES	200809L
#define _POSIX_MEMORY_PROTECTION	200809L
#define _POSIX_MEMLOCK		-1
#define _POSIX_MEMLOCK_RANGE	-1
#define _POSIX_SHARED_MEMORY_OBJECTS	-1
#define _POSIX_TYPED_MEMORY_OBJECTS	-1
#define _POSIX_ASYNCHRONOUS_IO	-1
#define _POSIX_PRIORITIZED_IO	-1
#define _POSIX_ADVISORY_INFO	-1

/* Large files. */
#define _LFS_LARGEFILE		1
#define _LFS64_LARGEFILE	1
#define _LFS64_STDIO		1

/* Threads, on kernel threads: process-private objects only, no priority inheritance or
   protection, no robust mutexes. */
#define _POSIX_THREADS		200809L
#define _POSIX_REENTRANT_FUNCTIONS	1
#define _POSIX_THREAD_SAFE_FUNCTIONS	200809L
#define _POSIX_THREAD_PRIORITY_SCHEDULING	200809L
#define _POSIX_THREAD_ATTR_STACKSIZE	200809L
#define _POSIX_THREAD_ATTR_STACKADDR	200809L
#define _POSIX_THREAD_PRIO_INHERIT	-1
#define _POSIX_THREAD_PRIO_PROTECT	-1
#define _POSIX_THREAD_PROCESS_SHARED	-1
#define _POSIX_THREAD_CPUTIME	-1
#define _POSIX_THREAD_SPORADIC_SERVER	-1
#define _POSIX_SEMAPHORES	200809L
#define _POSIX_READER_WRITER_LOCKS	200809L
#define _POSIX_SPIN_LOCKS	200809L
#define _POSIX_BARRIERS		200809L
#define _POSIX_TIMEOUTS		200809L

/* Scheduling, time and signals. */
#define _POSIX_PRIORITY_SCHEDULING	200809L
#define _POSIX_MONOTONIC_CLOCK	200809L
#define _POSIX_CLOCK_SELECTION	-1
#define _POSIX_CPUTIME		-1
#define _POSIX_TIMERS		200809L	/* the clocks; timer_create itself fails at run time */
#define _POSIX_SPORADIC_SERVER	-1
#define _POSIX_REALTIME_SIGNALS	-1
#define _POSIX_MESSAGE_PASSING	-1
#define _POSIX_SPAWN		-1

/* Networking: addresses and names of both families; sockets come from file plugins. */
#define _POSIX_IPV6		200809L
#define _POSIX_RAW_SOCKETS	-1

/* No tracing. */
#define _POSIX_TRACE		-1
#define _POSIX_TRACE_EVENT_FILTER	-1
#define _POSIX_TRACE_INHERIT	-1
#define _POSIX_TRACE_LOG	-1

#endif /* bits/posix_opt.h */
