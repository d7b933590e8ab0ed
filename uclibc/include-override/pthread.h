/* POSIX threads of the Vq runtime: kernel threads managed in the LinuxThreads design (a
 * manager thread, a descriptor below each thread pointer, one kernel semaphore per thread).
 *
 * All synchronisation objects are process-private; requests for process-shared objects are
 * refused. Object layouts are in <bits/pthreadtypes.h>.
 */
#ifndef _PTHREAD_H
#define _PTHREAD_H	1

#include <features.h>
#include <sched.h>
#include <time.h>

#include <bits/pthreadtypes.h>

/* Gives the declarations C linkage under C++, so that they bind to the library's unmangled names;
   __END_DECLS at the end closes the block. */
__BEGIN_DECLS

/* Declarations say __THROWNL, not __THROW: a thread function may run code of the calling
   unit (callbacks, other threads), so none is a leaf. */

/* Initialisers: every object is valid when zero-filled except for its kind. */

#define PTHREAD_MUTEX_INITIALIZER \
  { 0, 0, 0, PTHREAD_MUTEX_TIMED_NP, { 0, 0 } }
#ifdef __USE_GNU
# define PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP \
  { 0, 0, 0, PTHREAD_MUTEX_RECURSIVE_NP, { 0, 0 } }
# define PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP \
  { 0, 0, 0, PTHREAD_MUTEX_ERRORCHECK_NP, { 0, 0 } }
# define PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP \
  { 0, 0, 0, PTHREAD_MUTEX_ADAPTIVE_NP, { 0, 0 } }
#endif

#define PTHREAD_COND_INITIALIZER { { 0, 0 }, 0 }

#if defined __USE_UNIX98 || defined __USE_XOPEN2K
# define PTHREAD_RWLOCK_INITIALIZER \
  { { 0, 0 }, 0, 0, 0, 0, PTHREAD_RWLOCK_DEFAULT_NP, PTHREAD_PROCESS_PRIVATE }
#endif
#ifdef __USE_GNU
# define PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP \
  { { 0, 0 }, 0, 0, 0, 0, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP, \
    PTHREAD_PROCESS_PRIVATE }
#endif

#define PTHREAD_ONCE_INIT 0

/* Values of the attributes. */

enum
{
  /* The setter checks the detach state with one unsigned comparison against
     PTHREAD_CREATE_DETACHED, so these two must stay 0 and 1. */
  PTHREAD_CREATE_JOINABLE,
/* A macro naming itself expands just once and yields the enumerator, while letting programs test
   for the constant with #ifdef. */
#define PTHREAD_CREATE_JOINABLE	PTHREAD_CREATE_JOINABLE
  PTHREAD_CREATE_DETACHED
#define PTHREAD_CREATE_DETACHED	PTHREAD_CREATE_DETACHED
};

enum
{
  /* Being 0, this is what a zero-filled attribute object selects; the object's own policy and
     priority count only under PTHREAD_EXPLICIT_SCHED. */
  PTHREAD_INHERIT_SCHED,
#define PTHREAD_INHERIT_SCHED	PTHREAD_INHERIT_SCHED
  PTHREAD_EXPLICIT_SCHED
#define PTHREAD_EXPLICIT_SCHED	PTHREAD_EXPLICIT_SCHED
};

/* Every thread is a kernel thread: only the system scope exists. */
enum
{
  PTHREAD_SCOPE_SYSTEM,
#define PTHREAD_SCOPE_SYSTEM	PTHREAD_SCOPE_SYSTEM
  /* Defined so that portable code compiles; pthread_attr_setscope answers it with ENOTSUP and
     leaves the attributes unchanged. */
  PTHREAD_SCOPE_PROCESS
#define PTHREAD_SCOPE_PROCESS	PTHREAD_SCOPE_PROCESS
};

/* The static initialisers store these numbers in __m_kind, so they are compiled into programs and
   cannot be renumbered. The timed kind must stay 0 for a zero-filled mutex to be a default one. */
enum
{
  PTHREAD_MUTEX_TIMED_NP,
  PTHREAD_MUTEX_RECURSIVE_NP,
  PTHREAD_MUTEX_ERRORCHECK_NP,
  PTHREAD_MUTEX_ADAPTIVE_NP
#if defined __USE_UNIX98 || defined __USE_XOPEN2K8
  ,
  PTHREAD_MUTEX_NORMAL = PTHREAD_MUTEX_TIMED_NP,
  PTHREAD_MUTEX_RECURSIVE = PTHREAD_MUTEX_RECURSIVE_NP,
  PTHREAD_MUTEX_ERRORCHECK = PTHREAD_MUTEX_ERRORCHECK_NP,
  /* NORMAL, DEFAULT and TIMED_NP are all 0, so a switch cannot have separate cases for them, and a
     kind read back does not tell which name was used to set it. */
  PTHREAD_MUTEX_DEFAULT = PTHREAD_MUTEX_NORMAL
#endif
#ifdef __USE_GNU
  , PTHREAD_MUTEX_FAST_NP = PTHREAD_MUTEX_TIMED_NP
#endif
};

enum
{
  /* Must stay 0: a zero-filled read-write lock has 0 in __rw_pshared, the same value that
     PTHREAD_RWLOCK_INITIALIZER stores there. */
  PTHREAD_PROCESS_PRIVATE,
#define PTHREAD_PROCESS_PRIVATE	PTHREAD_PROCESS_PRIVATE
  PTHREAD_PROCESS_SHARED
#define PTHREAD_PROCESS_SHARED	PTHREAD_PROCESS_SHARED
};

#if defined __USE_UNIX98 || defined __USE_XOPEN2K
/* These values go into __rw_kind. The default is reader preference, 0, and
   PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP stores 2. */
enum
{
  PTHREAD_RWLOCK_PREFER_READER_NP,
  PTHREAD_RWLOCK_PREFER_WRITER_NP,
  /* Without tracking, a thread that already holds a read lock can deadlock by asking for another
     while a writer waits, since the lock cannot tell it from a new reader. */
  PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP,
  PTHREAD_RWLOCK_DEFAULT_NP = PTHREAD_RWLOCK_PREFER_READER_NP
};
#endif

#ifdef __USE_XOPEN2K
/* What pthread_barrier_wait returns to exactly one of the threads it releases. */
# define PTHREAD_BARRIER_SERIAL_THREAD -1
#endif

/* Cancellation. */

enum
{
  PTHREAD_CANCEL_ENABLE,
#define PTHREAD_CANCEL_ENABLE	PTHREAD_CANCEL_ENABLE
  PTHREAD_CANCEL_DISABLE
#define PTHREAD_CANCEL_DISABLE	PTHREAD_CANCEL_DISABLE
};

enum
{
  /* Deferred requests take effect at cancellation points; asynchronous ones may take effect at any
     instruction, so code running in that mode must not hold locks or half-updated data. */
  PTHREAD_CANCEL_DEFERRED,
#define PTHREAD_CANCEL_DEFERRED	PTHREAD_CANCEL_DEFERRED
  PTHREAD_CANCEL_ASYNCHRONOUS
#define PTHREAD_CANCEL_ASYNCHRONOUS	PTHREAD_CANCEL_ASYNCHRONOUS
};

/* The result pthread_join stores for a cancelled thread. It is all ones, not null, so a start
   routine that returns (void *) -1 itself cannot be told from a cancelled one. */
#define PTHREAD_CANCELED ((void *) -1)

/* Clean-up buffer, in the frame of the function that pushes it: routine, argument, the
   saved cancel type (the defer variants) and the previous buffer of the chain. */
struct _pthread_cleanup_buffer
{
  void (*__routine) (void *);
  void *__arg;
  int __canceltype;
  /* Links the buffers through the stack frames of their pushers, so a buffer must be popped before
     its frame goes away; otherwise the chain points into dead stack. */
  struct _pthread_cleanup_buffer *__prev;
};

/* Threads. */

extern int pthread_create (pthread_t *__restrict __threadp,
			   const pthread_attr_t *__restrict __attr,
			   void *(*__start_routine) (void *),
			   void *__restrict __arg) __THROWNL;

/* The const attribute lets the compiler reuse an earlier result, which is valid because a thread's
   handle does not change while it runs. */
extern pthread_t pthread_self (void) __THROWNL __attribute__ ((__const__));

/* Non-zero when the handles are the same. Handles are integers here, but portable code must
   compare them through this call. */
extern int pthread_equal (pthread_t __thread1, pthread_t __thread2) __THROWNL;

/* The value is read by the joining thread after this one has ended, so it must not point into the
   exiting thread's stack. */
extern void pthread_exit (void *__retval) __attribute__ ((__noreturn__));

/* A cancellation point. */
extern int pthread_join (pthread_t __th, void **__thread_return);

/* Once detached, a thread cannot be joined, and its handle must not be used after it may have
   ended. */
extern int pthread_detach (pthread_t __th) __THROWNL;

/* Thread attributes. */

extern int pthread_attr_init (pthread_attr_t *__attr) __THROWNL;
extern int pthread_attr_destroy (pthread_attr_t *__attr) __THROWNL;

/* Accepts 0 or 1 and gives EINVAL for anything else, leaving the object as it was. */
extern int pthread_attr_setdetachstate (pthread_attr_t *__attr, int __detachstate) __THROWNL;
extern int pthread_attr_getdetachstate (const pthread_attr_t *__attr,
					int *__detachstate) __THROWNL;

/* Accepts priorities 1 to 255. The 0 that pthread_attr_init stores is outside that range, so it
   cannot be set again through this call. */
extern int pthread_attr_setschedparam (pthread_attr_t *__restrict __attr,
				       const struct sched_param *__restrict __param) __THROWNL;
extern int pthread_attr_getschedparam (const pthread_attr_t *__restrict __attr,
				       struct sched_param *__restrict __param) __THROWNL;

/* Stores policy 0, 1, 2 or 6. It has no effect on a new thread unless the inherit setting is
   PTHREAD_EXPLICIT_SCHED. */
extern int pthread_attr_setschedpolicy (pthread_attr_t *__attr, int __policy) __THROWNL;
extern int pthread_attr_getschedpolicy (const pthread_attr_t *__restrict __attr,
					int *__restrict __policy) __THROWNL;

extern int pthread_attr_setinheritsched (pthread_attr_t *__attr, int __inherit) __THROWNL;
extern int pthread_attr_getinheritsched (const pthread_attr_t *__restrict __attr,
					 int *__restrict __inherit) __THROWNL;

extern int pthread_attr_setscope (pthread_attr_t *__attr, int __scope) __THROWNL;
extern int pthread_attr_getscope (const pthread_attr_t *__restrict __attr,
				  int *__restrict __scope) __THROWNL;

#ifdef __USE_UNIX98
/* The guard must be smaller than the stack size stored at the time of the call, so set a larger
   stack first when the guard needs it. */
extern int pthread_attr_setguardsize (pthread_attr_t *__attr, size_t __guardsize) __THROWNL;
extern int pthread_attr_getguardsize (const pthread_attr_t *__restrict __attr,
				      size_t *__restrict __guardsize) __THROWNL;
#endif

/* The size must lie between 0x4000 bytes and the library's current maximum, both included;
   otherwise the result is EINVAL. */
extern int pthread_attr_setstacksize (pthread_attr_t *__attr, size_t __stacksize) __THROWNL;
extern int pthread_attr_getstacksize (const pthread_attr_t *__restrict __attr,
				      size_t *__restrict __stacksize) __THROWNL;

#ifdef __USE_XOPEN2K
/* The stack is [__stackaddr, __stackaddr + __stacksize); __stackaddr must be 8-byte
   aligned. */
extern int pthread_attr_setstack (pthread_attr_t *__attr, void *__stackaddr,
				  size_t __stacksize) __THROWNL;
/* Gives the lowest address of the stack, as passed to pthread_attr_setstack, although the object
   stores the upper end. */
extern int pthread_attr_getstack (const pthread_attr_t *__restrict __attr,
				  void **__restrict __stackaddr,
				  size_t *__restrict __stacksize) __THROWNL;
#endif

#ifdef __USE_GNU
/* The attributes of a running thread (the CPU set and create flags are left as they are). */
extern int pthread_getattr_np (pthread_t __th, pthread_attr_t *__attr) __THROWNL;
#endif

/* Scheduling. */

extern int pthread_setschedparam (pthread_t __target_thread, int __policy,
				  const struct sched_param *__param) __THROWNL;
extern int pthread_getschedparam (pthread_t __target_thread,
				  int *__restrict __policy,
				  struct sched_param *__restrict __param) __THROWNL;

#ifdef __USE_UNIX98
/* POSIX treats the level as a hint for sharing kernel threads among user threads; here each thread
   is a kernel thread already. */
extern int pthread_getconcurrency (void) __THROWNL;
extern int pthread_setconcurrency (int __level) __THROWNL;
#endif

#ifdef __USE_GNU
/* Only the first 64 CPUs exist for these; __cpusetsize must be at least 8. */
extern int pthread_setaffinity_np (pthread_t __th, size_t __cpusetsize,
				   const cpu_set_t *__cpuset) __THROWNL;
extern int pthread_getaffinity_np (pthread_t __th, size_t __cpusetsize,
				   cpu_set_t *__cpuset) __THROWNL;
#endif

/* One-time initialisation. */

extern int pthread_once (pthread_once_t *__once_control, void (*__init_routine) (void));

/* Cancellation. */

extern int pthread_setcancelstate (int __state, int *__oldstate);
extern int pthread_setcanceltype (int __type, int *__oldtype);
/* Only sends the request and may return while the target still runs; join the target before
   freeing anything it uses. */
extern int pthread_cancel (pthread_t __th);
/* Has no __THROWNL because it acts on a pending request: control may leave through the clean-up
   handlers and not come back. */
extern void pthread_testcancel (void);

/* Clean-up handlers, innermost first; push and pop must be used in the same block. */
#define pthread_cleanup_push(routine, arg) \
  { struct _pthread_cleanup_buffer _buffer; \
    _pthread_cleanup_push (&_buffer, (routine), (arg));

/* Closes the brace that pthread_cleanup_push opened, so an unpaired use does not compile. Leaving
   the block by return, goto or break skips the pop and leaves a dead buffer on the chain. The
   handler runs when execute is non-zero. */
#define pthread_cleanup_pop(execute) \
    _pthread_cleanup_pop (&_buffer, (execute)); }

/* The caller supplies the buffer, so pushing needs no allocation; it must stay in place until the
   matching pop. */
extern void _pthread_cleanup_push (struct _pthread_cleanup_buffer *__buffer,
				   void (*__routine) (void *), void *__arg) __THROWNL;
extern void _pthread_cleanup_pop (struct _pthread_cleanup_buffer *__buffer,
				  int __execute) __THROWNL;

#ifdef __USE_GNU
/* The same, switching to deferred cancellation for the duration and back afterwards. */
# define pthread_cleanup_push_defer_np(routine, arg) \
  { struct _pthread_cleanup_buffer _buffer; \
    _pthread_cleanup_push_defer (&_buffer, (routine), (arg));

# define pthread_cleanup_pop_restore_np(execute) \
    _pthread_cleanup_pop_restore (&_buffer, (execute)); }
#endif

/* Declared outside __USE_GNU, unlike the macros that call it. The buffer keeps the previous cancel
   type for the matching restore. */
extern void _pthread_cleanup_push_defer (struct _pthread_cleanup_buffer *__buffer,
					 void (*__routine) (void *), void *__arg) __THROWNL;
extern void _pthread_cleanup_pop_restore (struct _pthread_cleanup_buffer *__buffer,
					  int __execute) __THROWNL;

/* Mutexes. */

extern int pthread_mutex_init (pthread_mutex_t *__mutex,
			       const pthread_mutexattr_t *__mutexattr) __THROWNL;
/* The mutex must be unlocked, with no thread about to use it. */
extern int pthread_mutex_destroy (pthread_mutex_t *__mutex) __THROWNL;
extern int pthread_mutex_trylock (pthread_mutex_t *__mutex) __THROWNL;
/* Locking again in the owner depends on the kind: a timed mutex deadlocks, a recursive one raises
   its count, an error-checking one returns EDEADLK. */
extern int pthread_mutex_lock (pthread_mutex_t *__mutex) __THROWNL;
#ifdef __USE_XOPEN2K
/* The deadline is an absolute CLOCK_REALTIME time, not an interval. A free mutex is taken even
   when the deadline has passed. */
extern int pthread_mutex_timedlock (pthread_mutex_t *__restrict __mutex,
				    const struct timespec *__restrict __abstime) __THROWNL;
#endif
/* A recursive mutex is released only when unlocks match locks: after three locks, the third unlock
   frees it. */
extern int pthread_mutex_unlock (pthread_mutex_t *__mutex) __THROWNL;

extern int pthread_mutexattr_init (pthread_mutexattr_t *__attr) __THROWNL;
extern int pthread_mutexattr_destroy (pthread_mutexattr_t *__attr) __THROWNL;
extern int pthread_mutexattr_getpshared (const pthread_mutexattr_t *__restrict __attr,
					 int *__restrict __pshared) __THROWNL;
extern int pthread_mutexattr_setpshared (pthread_mutexattr_t *__attr, int __pshared) __THROWNL;

#if defined __USE_UNIX98 || defined __USE_XOPEN2K8
/* Takes effect through a later pthread_mutex_init; mutexes already initialised keep their kind. */
extern int pthread_mutexattr_settype (pthread_mutexattr_t *__attr, int __kind) __THROWNL;
extern int pthread_mutexattr_gettype (const pthread_mutexattr_t *__restrict __attr,
				      int *__restrict __kind) __THROWNL;
#endif

#ifdef __USE_GNU
extern int pthread_mutexattr_setkind_np (pthread_mutexattr_t *__attr, int __kind) __THROWNL;
extern int pthread_mutexattr_getkind_np (const pthread_mutexattr_t *__attr,
					 int *__kind) __THROWNL;
#endif

/* Condition variables (attributes are ignored). */

extern int pthread_cond_init (pthread_cond_t *__restrict __cond,
			      const pthread_condattr_t *__restrict __cond_attr) __THROWNL;
extern int pthread_cond_destroy (pthread_cond_t *__cond) __THROWNL;
/* A signal with no waiter is not remembered, so the state it announces must be kept in a variable
   guarded by the mutex. */
extern int pthread_cond_signal (pthread_cond_t *__cond) __THROWNL;
/* Woken threads must each take the mutex again before their wait returns, so they continue one at
   a time. */
extern int pthread_cond_broadcast (pthread_cond_t *__cond) __THROWNL;
/* Cancellation points. */
extern int pthread_cond_wait (pthread_cond_t *__restrict __cond,
			      pthread_mutex_t *__restrict __mutex);
/* The mutex is held again on return, also after ETIMEDOUT. Wake-ups can be spurious, so call it in
   a loop that tests the condition and reuses the same absolute deadline. */
extern int pthread_cond_timedwait (pthread_cond_t *__restrict __cond,
				   pthread_mutex_t *__restrict __mutex,
				   const struct timespec *__restrict __abstime);
#ifdef __USE_GNU
/* The timed waits with a deadline on CLOCK_REALTIME or CLOCK_MONOTONIC. */
extern int pthread_cond_clockwait (pthread_cond_t *__restrict __cond,
				   pthread_mutex_t *__restrict __mutex, __clockid_t __clock_id,
				   const struct timespec *__restrict __abstime);
/* Unlike pthread_cond_clockwait this is no cancellation point, hence the __THROWNL. */
extern int pthread_mutex_clocklock (pthread_mutex_t *__restrict __mutex, __clockid_t __clock_id,
				    const struct timespec *__restrict __abstime) __THROWNL;
extern int pthread_rwlock_clockrdlock (pthread_rwlock_t *__restrict __rwlock,
				       __clockid_t __clock_id,
				       const struct timespec *__restrict __abstime) __THROWNL;
extern int pthread_rwlock_clockwrlock (pthread_rwlock_t *__restrict __rwlock,
				       __clockid_t __clock_id,
				       const struct timespec *__restrict __abstime) __THROWNL;
#endif

extern int pthread_condattr_init (pthread_condattr_t *__attr) __THROWNL;
extern int pthread_condattr_destroy (pthread_condattr_t *__attr) __THROWNL;
extern int pthread_condattr_getpshared (const pthread_condattr_t *__restrict __attr,
					int *__restrict __pshared) __THROWNL;
extern int pthread_condattr_setpshared (pthread_condattr_t *__attr, int __pshared) __THROWNL;
#ifdef __USE_XOPEN2K
/* Only CLOCK_REALTIME: waits measure realtime deadlines. */
extern int pthread_condattr_getclock (const pthread_condattr_t *__restrict __attr,
				      __clockid_t *__restrict __clock_id) __THROWNL;
/* For a monotonic deadline use pthread_cond_clockwait, which takes the clock with each wait. */
extern int pthread_condattr_setclock (pthread_condattr_t *__attr, __clockid_t __clock_id) __THROWNL;
#endif

#if defined __USE_UNIX98 || defined __USE_XOPEN2K
/* Read-write locks. */

extern int pthread_rwlock_init (pthread_rwlock_t *__restrict __rwlock,
				const pthread_rwlockattr_t *__restrict __attr) __THROWNL;
extern int pthread_rwlock_destroy (pthread_rwlock_t *__rwlock) __THROWNL;
/* Several readers may hold the lock at once, and each successful call needs its own unlock. Do not
   ask for the write lock while holding a read lock: the writer would wait for itself. */
extern int pthread_rwlock_rdlock (pthread_rwlock_t *__rwlock) __THROWNL;
extern int pthread_rwlock_tryrdlock (pthread_rwlock_t *__rwlock) __THROWNL;
# ifdef __USE_XOPEN2K
extern int pthread_rwlock_timedrdlock (pthread_rwlock_t *__restrict __rwlock,
				       const struct timespec *__restrict __abstime) __THROWNL;
# endif
extern int pthread_rwlock_wrlock (pthread_rwlock_t *__rwlock) __THROWNL;
extern int pthread_rwlock_trywrlock (pthread_rwlock_t *__rwlock) __THROWNL;
# ifdef __USE_XOPEN2K
extern int pthread_rwlock_timedwrlock (pthread_rwlock_t *__restrict __rwlock,
				       const struct timespec *__restrict __abstime) __THROWNL;
# endif
/* Releases either a read or a write lock; there is no separate call for each. */
extern int pthread_rwlock_unlock (pthread_rwlock_t *__rwlock) __THROWNL;

extern int pthread_rwlockattr_init (pthread_rwlockattr_t *__attr) __THROWNL;
extern int pthread_rwlockattr_destroy (pthread_rwlockattr_t *__attr) __THROWNL;
extern int pthread_rwlockattr_getpshared (const pthread_rwlockattr_t *__restrict __attr,
					  int *__restrict __pshared) __THROWNL;
extern int pthread_rwlockattr_setpshared (pthread_rwlockattr_t *__attr,
					  int __pshared) __THROWNL;
extern int pthread_rwlockattr_getkind_np (const pthread_rwlockattr_t *__attr,
					  int *__pref) __THROWNL;
/* Chooses one of the three preference kinds for locks initialised with this object later. */
extern int pthread_rwlockattr_setkind_np (pthread_rwlockattr_t *__attr, int __pref) __THROWNL;
#endif

#ifdef __USE_XOPEN2K
/* Spin locks: pure busy waiting. */

extern int pthread_spin_init (pthread_spinlock_t *__lock, int __pshared) __THROWNL;
extern int pthread_spin_destroy (pthread_spinlock_t *__lock) __THROWNL;
/* A waiter uses its processor until the lock is free, so keep the held section short and never
   block inside it. */
extern int pthread_spin_lock (pthread_spinlock_t *__lock) __THROWNL;
extern int pthread_spin_trylock (pthread_spinlock_t *__lock) __THROWNL;
extern int pthread_spin_unlock (pthread_spinlock_t *__lock) __THROWNL;

/* Barriers (attributes are ignored). */

extern int pthread_barrier_init (pthread_barrier_t *__restrict __barrier,
				 const pthread_barrierattr_t *__restrict __attr,
				 unsigned int __count) __THROWNL;
extern int pthread_barrier_destroy (pthread_barrier_t *__barrier) __THROWNL;
/* Returns 0 to the other released threads, so a test for failure must accept both 0 and
   PTHREAD_BARRIER_SERIAL_THREAD, which is -1. */
extern int pthread_barrier_wait (pthread_barrier_t *__barrier) __THROWNL;

extern int pthread_barrierattr_init (pthread_barrierattr_t *__attr) __THROWNL;
extern int pthread_barrierattr_destroy (pthread_barrierattr_t *__attr) __THROWNL;
extern int pthread_barrierattr_getpshared (const pthread_barrierattr_t *__restrict __attr,
					   int *__restrict __pshared) __THROWNL;
extern int pthread_barrierattr_setpshared (pthread_barrierattr_t *__attr,
					   int __pshared) __THROWNL;
#endif

/* Thread-specific data. */

extern int pthread_key_create (pthread_key_t *__key,
			       void (*__destr_function) (void *)) __THROWNL;
/* Does not call the destructor for values still stored; the program must free them itself. */
extern int pthread_key_delete (pthread_key_t __key) __THROWNL;
extern int pthread_setspecific (pthread_key_t __key, const void *__pointer) __THROWNL;
/* Null when the calling thread has stored nothing, so a stored null looks the same as no value. */
extern void *pthread_getspecific (pthread_key_t __key) __THROWNL;

/* Fork handlers: registered, never run (a task cannot fork). */
extern int pthread_atfork (void (*__prepare) (void), void (*__parent) (void),
			   void (*__child) (void)) __THROWNL;

/* Calls of this platform. */

/* The kernel thread capability of a thread, or the invalid selector. */
extern unsigned long int pthread_vq_cap (pthread_t __th) __THROWNL;
/* Calls __fn with every live thread (not the manager). */
extern void pthread_vq_for_each_thread (void (*__fn) (pthread_t)) __THROWNL;
/* Starts a thread created with bit 0 of the create flags set; 0 or a negative code. */
extern int pthread_vq_start (pthread_t __th, void *(*__fn) (void *), void *__arg) __THROWNL;

__END_DECLS

#endif /* pthread.h */
