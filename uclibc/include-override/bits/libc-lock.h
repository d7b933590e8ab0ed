/* Internal locks of the C library, made of the thread library's mutexes.
 *
 * The C library calls the thread library through its internal hooks (__pthread_mutex_lock
 * and friends, declared in <bits/uClibc_pthread.h>), which the thread library inside the
 * same libc.so defines.
 */
#ifndef _BITS_LIBC_LOCK_H
#define _BITS_LIBC_LOCK_H	1

#include <pthread.h>
#ifdef _LIBC
# include <bits/uClibc_pthread.h>
# define __libc_mutex_call(FN, M)	__pthread_mutex_##FN (M)
#else
# define __libc_mutex_call(FN, M)	pthread_mutex_##FN (M)
#endif

typedef pthread_mutex_t __libc_lock_t;
typedef pthread_mutex_t __libc_lock_recursive_t;
#if defined __USE_UNIX98 || defined __USE_XOPEN2K
typedef pthread_rwlock_t __libc_rwlock_t;
#endif

/* Definitions, with the terminating semicolon (they also declare structure members). */
#define __libc_lock_define(CLASS, NAME)	CLASS __libc_lock_t NAME;
#define __libc_lock_define_recursive(CLASS, NAME) CLASS __libc_lock_recursive_t NAME;
#define __libc_rwlock_define(CLASS, NAME) CLASS __libc_rwlock_t NAME;

#define __libc_lock_define_initialized(CLASS, NAME) \
  CLASS __libc_lock_t NAME = PTHREAD_MUTEX_INITIALIZER;
#define __libc_lock_define_initialized_recursive(CLASS, NAME) \
  CLASS __libc_lock_recursive_t NAME = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
#define __libc_rwlock_define_initialized(CLASS, NAME) \
  CLASS __libc_rwlock_t NAME = PTHREAD_RWLOCK_INITIALIZER;

#define __LIBC_LOCK_RECURSIVE_INITIALIZER PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP

/* Plain locks. */
#define __libc_lock_init(NAME) \
  ((NAME) = (__libc_lock_t) PTHREAD_MUTEX_INITIALIZER, (void) 0)
#define __libc_lock_fini(NAME)	((void) 0)
#define __libc_lock_lock(NAME)	((void) __libc_mutex_call (lock, &(NAME)))
#define __libc_lock_trylock(NAME) __libc_mutex_call (trylock, &(NAME))
#define __libc_lock_unlock(NAME) ((void) __libc_mutex_call (unlock, &(NAME)))

/* Recursive locks: a zero-filled mutex is not recursive, so initialisation sets the kind. */
#define __libc_lock_init_recursive(NAME) \
  ((NAME) = (__libc_lock_recursive_t) PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, (void) 0)
#define __libc_lock_fini_recursive(NAME) ((void) 0)
#define __libc_lock_lock_recursive(NAME) __libc_lock_lock (NAME)
#define __libc_lock_trylock_recursive(NAME) __libc_lock_trylock (NAME)
#define __libc_lock_unlock_recursive(NAME) __libc_lock_unlock (NAME)

/* Read-write locks. */
#define __libc_rwlock_init(NAME) ((void) pthread_rwlock_init (&(NAME), NULL))
#define __libc_rwlock_fini(NAME) ((void) 0)
#define __libc_rwlock_rdlock(NAME) ((void) pthread_rwlock_rdlock (&(NAME)))
#define __libc_rwlock_wrlock(NAME) ((void) pthread_rwlock_wrlock (&(NAME)))
#define __libc_rwlock_tryrdlock(NAME) pthread_rwlock_tryrdlock (&(NAME))
#define __libc_rwlock_trywrlock(NAME) pthread_rwlock_trywrlock (&(NAME))
#define __libc_rwlock_unlock(NAME) ((void) pthread_rwlock_unlock (&(NAME)))

/* A region whose clean-up runs when the thread is cancelled inside it; DOIT chooses at run
   time whether the handler is registered at all. */
#define __libc_cleanup_region_start(DOIT, FCT, ARG) \
  { struct _pthread_cleanup_buffer _buffer; \
    int _avail = (DOIT); \
    if (_avail) \
      _pthread_cleanup_push_defer (&_buffer, (FCT), (ARG));

#define __libc_cleanup_region_end(DOIT) \
    if (_avail) \
      _pthread_cleanup_pop_restore (&_buffer, (DOIT)); \
  }

#define __libc_cleanup_end(DOIT) \
    if (_avail) \
      _pthread_cleanup_pop_restore (&_buffer, (DOIT));

#define __libc_cleanup_push(FCT, ARG) __libc_cleanup_region_start (1, FCT, ARG)
#define __libc_cleanup_pop(DOIT) __libc_cleanup_region_end (DOIT)

/* One-time initialisation. */
#define __libc_once_define(CLASS, NAME) CLASS pthread_once_t NAME = PTHREAD_ONCE_INIT
#define __libc_once(ONCE_CONTROL, INIT_FUNCTION) \
  ((void) pthread_once (&(ONCE_CONTROL), (INIT_FUNCTION)))

/* Thread-specific data. */
#define __libc_key_create(KEY, DESTRUCTOR) pthread_key_create ((KEY), (DESTRUCTOR))
#define __libc_getspecific(KEY) pthread_getspecific (KEY)
#define __libc_setspecific(KEY, VALUE) pthread_setspecific ((KEY), (VALUE))

#endif /* bits/libc-lock.h */
