/* Mutexes of the four kinds and their attributes, and the C library's lock hooks
 * (__pthread_mutex_lock and friends), which are the same functions.
 *
 * Kinds 0 (timed) and 2 (error-checking) use the queueing lock, kinds 1 (recursive) and 3
 * (adaptive) the fast lock.
 */
#include "internals.h"

#include <errno.h>

/* Runs each mutex operation by the kind stored in the mutex at initialisation. The status word is
   0 when free and 1 when held with nobody queued, so an uncontended lock or unlock of the default
   and recursive kinds needs just one exchange on it; other cases go to the slow functions. The
   recursive and error-checking kinds also keep an owner, stored after the lock is won and cleared
   before it is given up. An attribute object carries only the kind. */
int pthread_mutex_init(pthread_mutex_t *m, const pthread_mutexattr_t *attr) {
  m->__m_reserved = 0;
  m->__m_count = 0;
  m->__m_owner = NULL;
  /* The kind is copied without a range check; pthread_mutexattr_settype does that, and the lock
     and unlock calls return EINVAL for an unknown kind. */
  m->__m_kind = attr ? attr->__mutexkind : PTHREAD_MUTEX_TIMED_NP;
  m->__m_lock.__status = 0;
  m->__m_lock.__spinlock = 0;
  return 0;
}

int pthread_mutex_destroy(pthread_mutex_t *m) {
  switch (m->__m_kind) {
  case PTHREAD_MUTEX_TIMED_NP:
  case PTHREAD_MUTEX_ERRORCHECK_NP:
    return m->__m_lock.__status != 0 ? EBUSY : 0;
  case PTHREAD_MUTEX_RECURSIVE_NP:
  case PTHREAD_MUTEX_ADAPTIVE_NP:
    /* For the fast lock only the low status bit means held, whereas any non-zero status of the
       queueing lock counts as busy. */
    return (m->__m_lock.__status & 1) ? EBUSY : 0;
  default:
    return EINVAL;
  }
}

int pthread_mutex_trylock(pthread_mutex_t *m) {
  pthread_descr self;
  switch (m->__m_kind) {
  case PTHREAD_MUTEX_TIMED_NP:
  case PTHREAD_MUTEX_ADAPTIVE_NP:
    return pt_try_status(&m->__m_lock) ? 0 : EBUSY;
  case PTHREAD_MUTEX_RECURSIVE_NP:
    self = thread_self();
    /* This test needs no lock: a thread stores only its own descriptor here and clears it before
       releasing, so no other thread can make the comparison come out true. */
    if (m->__m_owner == self) {
      m->__m_count++;
      return 0;
    }
    if (!pt_try_status(&m->__m_lock)) return EBUSY;
    m->__m_owner = self;
    /* The count covers repeat locks, not the first: after three locks it is 2, two unlocks bring
       it to 0 and the third releases. */
    m->__m_count = 0;
    return 0;
  case PTHREAD_MUTEX_ERRORCHECK_NP:
    /* The owner too gets EBUSY here; EDEADLK comes only from the blocking and timed locks. */
    if (!pt_try_status(&m->__m_lock)) return EBUSY;
    m->__m_owner = thread_self();
    return 0;
  default:
    return EINVAL;
  }
}

/* Kinds 1 and 3, with the recursive kind's owner logic; also the timed lock of both. */
static int lock_fast_kinds(pthread_mutex_t *m) {
  if (m->__m_kind == PTHREAD_MUTEX_ADAPTIVE_NP) {
    pt_lock(&m->__m_lock, NULL);
    return 0;
  }
  pthread_descr self = thread_self();
  if (m->__m_owner == self) {
    m->__m_count++;
    return 0;
  }
  pt_lock(&m->__m_lock, self);
  m->__m_owner = self;
  m->__m_count = 0;
  return 0;
}

/* The default kind's free lock is taken and released by one exchange in the caller's
   frame, without a call into the queueing lock; every other case goes the long way. */
__attribute__((noinline)) static int lock_slow(pthread_mutex_t *m) {
  pthread_descr self;
  switch (m->__m_kind) {
  case PTHREAD_MUTEX_TIMED_NP:
    __pthread_alt_lock(&m->__m_lock, NULL);
    return 0;
  case PTHREAD_MUTEX_RECURSIVE_NP:
  case PTHREAD_MUTEX_ADAPTIVE_NP:
    return lock_fast_kinds(m);
  case PTHREAD_MUTEX_ERRORCHECK_NP:
    self = thread_self();
    if (m->__m_owner == self) return EDEADLK;
    __pthread_alt_lock(&m->__m_lock, self);
    m->__m_owner = self;
    return 0;
  default:
    return EINVAL;
  }
}

int pthread_mutex_lock(pthread_mutex_t *m) {
  int kind = m->__m_kind;
  if (__builtin_expect(kind == PTHREAD_MUTEX_TIMED_NP, 1) && pt_try_status(&m->__m_lock))
    return 0;
  /* The recursive kind (the C library's own locks, malloc's among them) taken again or free. */
  if (kind == PTHREAD_MUTEX_RECURSIVE_NP) {
    pthread_descr self = thread_self();
    if (m->__m_owner == self) {
      m->__m_count++;
      return 0;
    }
    if (pt_try_status(&m->__m_lock)) {
      m->__m_owner = self;
      m->__m_count = 0;
      return 0;
    }
  }
  return lock_slow(m);
}

int pthread_mutex_timedlock(pthread_mutex_t *m, const struct timespec *abstime) {
  pthread_descr self;
  /* The cast turns a negative value into a huge one, so one comparison rejects both -1 and
     1000000000. A bad time gives EINVAL even when the mutex is free. */
  if ((unsigned long)abstime->tv_nsec > 999999999UL) return EINVAL;
  switch (m->__m_kind) {
  case PTHREAD_MUTEX_TIMED_NP:
    return __pthread_alt_timedlock(&m->__m_lock, NULL, abstime) ? 0 : ETIMEDOUT;
  case PTHREAD_MUTEX_RECURSIVE_NP:
  case PTHREAD_MUTEX_ADAPTIVE_NP:
    return lock_fast_kinds(m);
  case PTHREAD_MUTEX_ERRORCHECK_NP:
    self = thread_self();
    if (m->__m_owner == self) return EDEADLK;
    if (!__pthread_alt_timedlock(&m->__m_lock, self, abstime)) return ETIMEDOUT;
    m->__m_owner = self;
    return 0;
  default:
    return EINVAL;
  }
}

__attribute__((noinline)) static int unlock_slow(pthread_mutex_t *m) {
  switch (m->__m_kind) {
  case PTHREAD_MUTEX_TIMED_NP:
    __pthread_alt_unlock(&m->__m_lock);
    return 0;
  case PTHREAD_MUTEX_ADAPTIVE_NP:
    /* Neither this kind nor the default one checks who unlocks, so the caller must be sure the
       mutex is held. */
    pt_unlock(&m->__m_lock);
    return 0;
  case PTHREAD_MUTEX_RECURSIVE_NP:
    if (m->__m_owner != thread_self()) return EPERM;
    if (m->__m_count > 0) {
      m->__m_count--;
      return 0;
    }
    /* Cleared while the lock is still held: after the release the next holder may already have
       stored itself, and a late NULL would make its own unlock fail with EPERM. */
    m->__m_owner = NULL;
    pt_unlock(&m->__m_lock);
    return 0;
  case PTHREAD_MUTEX_ERRORCHECK_NP:
    if (m->__m_owner != thread_self() || m->__m_lock.__status == 0) return EPERM;
    m->__m_owner = NULL;
    __pthread_alt_unlock(&m->__m_lock);
    return 0;
  default:
    return EINVAL;
  }
}

int pthread_mutex_unlock(pthread_mutex_t *m) {
  /* Held with nobody queued: status 1 becomes 0. */
  long held = 1;
  int kind = m->__m_kind;
  /* With waiters queued the status is not 1, the exchange fails and unlock_slow does the work.
     Release ordering keeps writes made under the lock from moving past the point where it becomes
     free. */
  if (__builtin_expect(kind == PTHREAD_MUTEX_TIMED_NP, 1) &&
      __atomic_compare_exchange_n(&m->__m_lock.__status, &held, 0, 0, __ATOMIC_RELEASE,
                                  __ATOMIC_RELAXED))
    return 0;
  /* A caller that is not the owner falls through to unlock_slow, which returns EPERM. */
  if (kind == PTHREAD_MUTEX_RECURSIVE_NP && m->__m_owner == thread_self()) {
    if (m->__m_count > 0) {
      m->__m_count--;
      return 0;
    }
    m->__m_owner = NULL;
    held = 1;
    if (__atomic_compare_exchange_n(&m->__m_lock.__status, &held, 0, 0, __ATOMIC_RELEASE,
                                    __ATOMIC_RELAXED))
      return 0;
    pt_unlock(&m->__m_lock); /* waiters queued */
    return 0;
  }
  return unlock_slow(m);
}

PT_ALIAS(pthread_mutex_init, __pthread_mutex_init)
PT_ALIAS(pthread_mutex_destroy, __pthread_mutex_destroy)
PT_ALIAS(pthread_mutex_trylock, __pthread_mutex_trylock)
PT_ALIAS(pthread_mutex_lock, __pthread_mutex_lock)
PT_ALIAS(pthread_mutex_timedlock, __pthread_mutex_timedlock)
PT_ALIAS(pthread_mutex_unlock, __pthread_mutex_unlock)

/* ---- Attributes --------------------------------------------------------------------- */

int pthread_mutexattr_init(pthread_mutexattr_t *attr) {
  attr->__mutexkind = PTHREAD_MUTEX_TIMED_NP;
  return 0;
}

int pthread_mutexattr_destroy(pthread_mutexattr_t *attr) {
  (void)attr;
  return 0;
}

int pthread_mutexattr_settype(pthread_mutexattr_t *attr, int kind) {
  /* As unsigned, -1 becomes 4294967295, so this one test limits the kind to 0 through 3. */
  if ((unsigned)kind > PTHREAD_MUTEX_ADAPTIVE_NP) return EINVAL;
  attr->__mutexkind = kind;
  return 0;
}

int pthread_mutexattr_gettype(const pthread_mutexattr_t *attr, int *kind) {
  *kind = attr->__mutexkind;
  return 0;
}

int pthread_mutexattr_getpshared(const pthread_mutexattr_t *attr, int *pshared) {
  (void)attr;
  *pshared = PTHREAD_PROCESS_PRIVATE;
  return 0;
}

int pthread_mutexattr_setpshared(pthread_mutexattr_t *attr, int pshared) {
  (void)attr;
  if (pshared == PTHREAD_PROCESS_PRIVATE) return 0;
  /* Sharing between processes is a valid request that is not provided, hence ENOSYS. Nothing is
     ever stored, so the getter can answer with a constant. */
  return pshared == PTHREAD_PROCESS_SHARED ? ENOSYS : EINVAL;
}

PT_ALIAS(pthread_mutexattr_init, __pthread_mutexattr_init)
PT_ALIAS(pthread_mutexattr_destroy, __pthread_mutexattr_destroy)
PT_ALIAS(pthread_mutexattr_settype, __pthread_mutexattr_settype)
PT_ALIAS(pthread_mutexattr_gettype, __pthread_mutexattr_gettype)
PT_ALIAS(pthread_mutexattr_settype, pthread_mutexattr_setkind_np)
PT_ALIAS(pthread_mutexattr_gettype, pthread_mutexattr_getkind_np)
