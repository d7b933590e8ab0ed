/* Thread object layouts of the Vq thread library.
 *
 * Programs embed these objects, so field order and widths are part of the binary interface.
 * A zero-filled object is a valid default-initialised one. All objects are process-private.
 * Included by <pthread.h>, <sys/types.h>, <signal.h> and the stdio internals (a stream's lock
 * is a pthread_mutex_t).
 */
#ifndef _BITS_PTHREADTYPES_H
#define _BITS_PTHREADTYPES_H	1

#include <features.h>

#define __need_schedparam
#include <bits/sched.h>

#define __need_size_t
#include <stddef.h>

/* A thread handle is the address of the thread's UTCB. */
typedef unsigned long int pthread_t;

/* Thread descriptor; opaque outside the thread library. */
typedef struct _pthread_descr_struct *_pthread_descr;

/* Fast lock. Status 0: free; 1: held without waiters; otherwise held, and the status is the
   address of the most recently arrived waiter's descriptor with bit 0 set. The spin estimate
   is the running estimate of how many spins an acquisition needs. */
struct _pthread_fastlock
{
  long int __status;
  int __spinlock;
};

/* Thread attributes. */
typedef struct __pthread_attr_s
{
  int __detachstate;			/* 0 joinable, 1 detached */
  int __schedpolicy;			/* 0, 1, 2 or 6 */
  struct __sched_param __schedparam;	/* priority */
  int __inheritsched;			/* 1: take policy and priority from here */
  int __scope;				/* always 0: system scope */
  size_t __guardsize;
  int __stackaddr_set;			/* 1 after pthread_attr_setstack */
  void *__stackaddr;			/* address just above a supplied stack */
  size_t __stacksize;
  unsigned long int __cpuset[2];	/* kernel CPU set: granularity and offset, bit map */
  int __create_flags;			/* bit 0: create the thread without starting it */
} pthread_attr_t;

/* Mutex. Kinds: 0 timed (the default), 1 recursive, 2 error-checking, 3 adaptive. */
typedef struct
{
  int __m_reserved;
  int __m_count;			/* recursion count */
  _pthread_descr __m_owner;
  int __m_kind;
  struct _pthread_fastlock __m_lock;
} pthread_mutex_t;

typedef struct
{
  int __mutexkind;
} pthread_mutexattr_t;

/* Condition variable: its lock and the head of its priority-ordered wait queue. */
typedef struct
{
  struct _pthread_fastlock __c_lock;
  _pthread_descr __c_waiting;
} pthread_cond_t;

typedef struct
{
  int __dummy;
} pthread_condattr_t;

/* Thread-specific data key: an index into the key table. */
typedef unsigned int pthread_key_t;

/* One-time initialisation: 0 not run, 1 in progress, 2 done. */
typedef int pthread_once_t;

#if defined __USE_UNIX98 || defined __USE_XOPEN2K
/* Read-write lock. Kinds: 0 prefer readers, 1 prefer writers (tracking the read locks each
   thread holds), 2 prefer writers without tracking. */
typedef struct _pthread_rwlock_t
{
  struct _pthread_fastlock __rw_lock;
  int __rw_readers;
  _pthread_descr __rw_writer;
  _pthread_descr __rw_read_waiting;
  _pthread_descr __rw_write_waiting;
  int __rw_kind;
  int __rw_pshared;
} pthread_rwlock_t;

typedef struct
{
  int __lockkind;
  int __pshared;
} pthread_rwlockattr_t;
#endif

#ifdef __USE_XOPEN2K
/* Spin lock: 0 free, 1 held. */
typedef volatile int pthread_spinlock_t;

/* Barrier: its lock, the number of threads it waits for, the number present, the queue. */
typedef struct
{
  struct _pthread_fastlock __ba_lock;
  int __ba_required;
  int __ba_present;
  _pthread_descr __ba_waiting;
} pthread_barrier_t;

typedef struct
{
  int __pshared;
} pthread_barrierattr_t;
#endif

#endif /* bits/pthreadtypes.h */
