/* Compile-time check of the installed headers, as a program built on our libc sees them:
 * the common headers compile together, and the thread objects have the layouts that the
 * thread library and the programs share. */
#include <argp.h>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <netdb.h>
#include <pthread.h>
#include <regex.h>
#include <sched.h>
#include <semaphore.h>
#include <setjmp.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>
#include <wctype.h>

/* A mismatch stops the compilation, and the message names the type and field, for example
   "pthread_mutex_t.__m_count". Nothing is left to check at run time. */
#define OFFSET(type, field, value) \
  _Static_assert (offsetof (type, field) == (value), #type "." #field)
#define SIZE(type, value) _Static_assert (sizeof (type) == (value), "sizeof " #type)

/* Fast lock: 64-bit status, 32-bit spin estimate. */
OFFSET (struct _pthread_fastlock, __status, 0);
OFFSET (struct _pthread_fastlock, __spinlock, 8);
/* The fields end at byte 12; the 64-bit status aligns the structure to 8 and so pads it to 16. The
   objects below that embed this lock rely on that size. */
SIZE (struct _pthread_fastlock, 16);

OFFSET (pthread_mutex_t, __m_reserved, 0);
OFFSET (pthread_mutex_t, __m_count, 4);
OFFSET (pthread_mutex_t, __m_owner, 8);
OFFSET (pthread_mutex_t, __m_kind, 16);
/* The lock starts at 24, a multiple of 8, although the kind before it starts at 16. With its 16
   bytes the mutex ends at 40. */
OFFSET (pthread_mutex_t, __m_lock, 24);
SIZE (pthread_mutex_t, 40);
SIZE (pthread_mutexattr_t, 4);

OFFSET (pthread_cond_t, __c_lock, 0);
/* Follows directly after the 16 bytes of the lock, as do the first fields after the lock in the
   rwlock, semaphore and barrier. */
OFFSET (pthread_cond_t, __c_waiting, 16);
SIZE (pthread_cond_t, 24);

OFFSET (pthread_rwlock_t, __rw_lock, 0);
OFFSET (pthread_rwlock_t, __rw_readers, 16);
OFFSET (pthread_rwlock_t, __rw_writer, 24);
OFFSET (pthread_rwlock_t, __rw_read_waiting, 32);
OFFSET (pthread_rwlock_t, __rw_write_waiting, 40);
OFFSET (pthread_rwlock_t, __rw_kind, 48);
OFFSET (pthread_rwlock_t, __rw_pshared, 52);
/* The last field starts at 52 and takes the remaining 4 bytes, so there is no padding at the end. */
SIZE (pthread_rwlock_t, 56);
OFFSET (pthread_rwlockattr_t, __lockkind, 0);
OFFSET (pthread_rwlockattr_t, __pshared, 4);
SIZE (pthread_rwlockattr_t, 8);

OFFSET (sem_t, __sem_lock, 0);
OFFSET (sem_t, __sem_value, 16);
OFFSET (sem_t, __sem_waiting, 24);
SIZE (sem_t, 32);

OFFSET (pthread_barrier_t, __ba_lock, 0);
OFFSET (pthread_barrier_t, __ba_required, 16);
OFFSET (pthread_barrier_t, __ba_present, 20);
OFFSET (pthread_barrier_t, __ba_waiting, 24);
SIZE (pthread_barrier_t, 32);

/* These types have no fields to check by name, so their size is the whole agreement. */
SIZE (pthread_once_t, 4);
SIZE (pthread_key_t, 4);
SIZE (pthread_spinlock_t, 4);
SIZE (pthread_t, 8);

OFFSET (pthread_attr_t, __detachstate, 0);
OFFSET (pthread_attr_t, __schedpolicy, 4);
OFFSET (pthread_attr_t, __schedparam, 8);
OFFSET (pthread_attr_t, __inheritsched, 12);
OFFSET (pthread_attr_t, __scope, 16);
/* Starts at 24, not 20, because a size_t needs 8-byte alignment. */
OFFSET (pthread_attr_t, __guardsize, 24);
OFFSET (pthread_attr_t, __stackaddr_set, 32);
OFFSET (pthread_attr_t, __stackaddr, 40);
OFFSET (pthread_attr_t, __stacksize, 48);
OFFSET (pthread_attr_t, __cpuset, 56);
/* The CPU set before it may take 16 bytes, from 56 to 72. A larger set would move this field and
   break the layout. */
OFFSET (pthread_attr_t, __create_flags, 72);
SIZE (pthread_attr_t, 80);

OFFSET (struct _pthread_cleanup_buffer, __routine, 0);
OFFSET (struct _pthread_cleanup_buffer, __arg, 8);
OFFSET (struct _pthread_cleanup_buffer, __canceltype, 16);
OFFSET (struct _pthread_cleanup_buffer, __prev, 24);

/* Kinds and constants. */
_Static_assert (PTHREAD_MUTEX_TIMED_NP == 0 && PTHREAD_MUTEX_RECURSIVE_NP == 1
		&& PTHREAD_MUTEX_ERRORCHECK_NP == 2 && PTHREAD_MUTEX_ADAPTIVE_NP == 3, "kinds");
/* The default is the same kind as PTHREAD_MUTEX_TIMED_NP, so a mutex whose kind field is zero is a
   default one. */
_Static_assert (PTHREAD_MUTEX_DEFAULT == 0, "default mutex kind");
_Static_assert (PTHREAD_RWLOCK_PREFER_READER_NP == 0 && PTHREAD_RWLOCK_PREFER_WRITER_NP == 1
		&& PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP == 2, "rwlock kinds");
_Static_assert (PTHREAD_KEYS_MAX == 1024, "keys");
/* 16384 bytes. */
_Static_assert (PTHREAD_STACK_MIN == 0x4000, "smallest stack");
_Static_assert (SEM_VALUE_MAX == 2147483647, "semaphore values");
/* Being negative, it cannot be confused with 0 or with a positive error number returned by
   pthread_barrier_wait. */
_Static_assert (PTHREAD_BARRIER_SERIAL_THREAD == -1, "barrier");
/* For a POSIX option macro, a value above 0 means supported and -1 means not supported, so
   process-shared objects are not offered. */
_Static_assert (_POSIX_THREADS > 0 && _POSIX_THREAD_PROCESS_SHARED == -1, "options");

/* Static initialisers are accepted. */
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t recursive = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
static pthread_rwlock_t rwlock = PTHREAD_RWLOCK_INITIALIZER;
static pthread_once_t once = PTHREAD_ONCE_INIT;

/* Has external linkage and takes the address of every object above, so the static objects count as
   used and cause no warnings. */
void *uclibc_header_check_objects[] = { &mutex, &recursive, &cond, &rwlock, &once };
