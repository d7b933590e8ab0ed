/* POSIX semaphores of the Vq thread library. */
#ifndef _SEMAPHORE_H
#define _SEMAPHORE_H	1

#include <features.h>
#include <sys/types.h>
#ifdef __USE_XOPEN2K
# define __need_timespec
# include <time.h>
#endif

#include <bits/semaphore.h>

__BEGIN_DECLS

/* Declared __THROWNL, not __THROW: they synchronise with other threads, so the compiler must
   not take them for leaf functions and keep the caller's statics in registers across them. */

/* Process-shared semaphores are refused (ENOSYS); values above SEM_VALUE_MAX give EINVAL. */
extern int sem_init (sem_t *__sem, int __pshared, unsigned int __value) __THROWNL;
extern int sem_destroy (sem_t *__sem) __THROWNL;

/* Named semaphores are not supported: these fail with ENOSYS. */
extern sem_t *sem_open (const char *__name, int __oflag, ...) __THROWNL;
extern int sem_close (sem_t *__sem) __THROWNL;
extern int sem_unlink (const char *__name) __THROWNL;

/* Cancellation points. */
extern int sem_wait (sem_t *__sem);
#ifdef __USE_XOPEN2K
extern int sem_timedwait (sem_t *__restrict __sem,
			  const struct timespec *__restrict __abstime);
#endif
#ifdef __USE_GNU
extern int sem_clockwait (sem_t *__restrict __sem, __clockid_t __clock_id,
			  const struct timespec *__restrict __abstime);
#endif

extern int sem_trywait (sem_t *__sem) __THROWNL;
extern int sem_post (sem_t *__sem) __THROWNL;
extern int sem_getvalue (sem_t *__restrict __sem, int *__restrict __sval) __THROWNL;

__END_DECLS

#endif /* semaphore.h */
