/* Implementation limits of the Vq runtime: the file-name limits of <linux/limits.h> and the
   limits of its thread library. Never include this file directly; use <limits.h>. */

/* The file-name limits (NAME_MAX, PATH_MAX, PIPE_BUF, ...) come from the kernel header, but
   not the limits that are run-time values or meaningless here. */
#ifndef NR_OPEN
# define __undef_NR_OPEN
#endif
#ifndef LINK_MAX
# define __undef_LINK_MAX
#endif
#ifndef OPEN_MAX
# define __undef_OPEN_MAX
#endif
#ifndef ARG_MAX
# define __undef_ARG_MAX
#endif

#include <linux/limits.h>

#ifdef __undef_NR_OPEN
# undef NR_OPEN
# undef __undef_NR_OPEN
#endif
#ifdef __undef_LINK_MAX
# undef LINK_MAX
# undef __undef_LINK_MAX
#endif
#ifdef __undef_OPEN_MAX
# undef OPEN_MAX
# undef __undef_OPEN_MAX
#endif
#ifdef __undef_ARG_MAX
# undef ARG_MAX
# undef __undef_ARG_MAX
#endif

/* The C library would lower PTHREAD_STACK_MIN for any thread library other than its own
   native one, below what pthread_attr_setstacksize accepts. Its adjustment header is
   therefore skipped, and this one gives every thread limit itself. */
#define _BITS_UCLIBC_LOCAL_LIM_H	1

/* Thread-specific data: 1024 keys, destructors run in at most 4 passes. */
#define _POSIX_THREAD_KEYS_MAX	128
#define PTHREAD_KEYS_MAX	1024
#define _POSIX_THREAD_DESTRUCTOR_ITERATIONS	4
#define PTHREAD_DESTRUCTOR_ITERATIONS	_POSIX_THREAD_DESTRUCTOR_ITERATIONS

/* There is no fixed thread table: threads are bounded by UTCBs and memory. */
#define _POSIX_THREAD_THREADS_MAX	64
#undef PTHREAD_THREADS_MAX

/* The smallest stack pthread_attr_setstacksize accepts. */
#define PTHREAD_STACK_MIN	16384

/* Semaphore values are signed 32-bit. */
#define SEM_VALUE_MAX	2147483647

#define TTY_NAME_MAX	32
#define LOGIN_NAME_MAX	256
#define HOST_NAME_MAX	64
