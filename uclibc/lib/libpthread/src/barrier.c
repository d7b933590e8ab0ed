/* Barriers: a fast lock, the number of threads a round needs, the number present and the
 * queue of those waiting. The last arrival detaches the queue, starts the next round and
 * wakes the others; it alone receives PTHREAD_BARRIER_SERIAL_THREAD. Attributes are
 * ignored (process-private only).
 */
#include "internals.h"

#include <errno.h>
#include <limits.h>

_Static_assert(sizeof(pthread_barrier_t) == 32, "pthread_barrier_t size");
_Static_assert(offsetof(pthread_barrier_t, __ba_lock) == 0, "pthread_barrier_t layout");
_Static_assert(offsetof(pthread_barrier_t, __ba_required) == 16, "pthread_barrier_t layout");
_Static_assert(offsetof(pthread_barrier_t, __ba_present) == 20, "pthread_barrier_t layout");
_Static_assert(offsetof(pthread_barrier_t, __ba_waiting) == 24, "pthread_barrier_t layout");

int pthread_barrier_init(pthread_barrier_t *b, const pthread_barrierattr_t *attr,
                         unsigned int count) {
  (void)attr;
  /* The count is kept as a signed number. */
  if (count == 0 || count > INT_MAX) return EINVAL;
  b->__ba_lock.__status = 0;
  b->__ba_lock.__spinlock = 0;
  b->__ba_required = (int)count;
  b->__ba_present = 0;
  b->__ba_waiting = NULL;
  return 0;
}

int pthread_barrier_destroy(pthread_barrier_t *b) {
  pt_lock(&b->__ba_lock, NULL);
  int busy = b->__ba_present > 0 || b->__ba_waiting != NULL;
  pt_unlock(&b->__ba_lock);
  return busy ? EBUSY : 0;
}

/* A released waiter is told by its p_sem_posted, the wake-reason flag it also uses in
   semaphore waits (a thread waits on one object at a time): it never touches the barrier
   after its release, so the last arrival may destroy the barrier at once. Other wake-ups are
   counted and posted again afterwards. */
int pthread_barrier_wait(pthread_barrier_t *b) {
  pthread_descr self = thread_self();
  pt_lock(&b->__ba_lock, self);
  if (b->__ba_present >= b->__ba_required - 1) {
    b->__ba_present = 0;
    pthread_descr th = b->__ba_waiting;
    b->__ba_waiting = NULL;
    pt_unlock(&b->__ba_lock);
    while (th) {
      pthread_descr next = th->p_wait_next;
      th->p_wait_next = NULL;
      __atomic_store_n(&th->p_sem_posted, 1, __ATOMIC_RELEASE);
      __pthread_restart(th);
      th = next;
    }
    return PTHREAD_BARRIER_SERIAL_THREAD;
  }
  b->__ba_present++;
  self->p_sem_posted = 0;
  pt_enqueue(&b->__ba_waiting, self);
  pt_unlock(&b->__ba_lock);

  int foreign_wakeups = 0;
  for (;;) {
    __pthread_suspend(self);
    if (__atomic_load_n(&self->p_sem_posted, __ATOMIC_ACQUIRE)) break;
    foreign_wakeups++;
  }
  while (foreign_wakeups-- > 0) __pthread_restart(self);
  return 0;
}

int pthread_barrierattr_init(pthread_barrierattr_t *attr) {
  attr->__pshared = PTHREAD_PROCESS_PRIVATE;
  return 0;
}

int pthread_barrierattr_destroy(pthread_barrierattr_t *attr) {
  (void)attr;
  return 0;
}

int pthread_barrierattr_getpshared(const pthread_barrierattr_t *attr, int *pshared) {
  (void)attr;
  *pshared = PTHREAD_PROCESS_PRIVATE;
  return 0;
}

int pthread_barrierattr_setpshared(pthread_barrierattr_t *attr, int pshared) {
  (void)attr;
  if (pshared == PTHREAD_PROCESS_PRIVATE) return 0;
  return pshared == PTHREAD_PROCESS_SHARED ? ENOSYS : EINVAL;
}
