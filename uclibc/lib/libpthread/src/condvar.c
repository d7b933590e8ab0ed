/* Condition variables: a fast lock and a priority-ordered queue of waiting threads. A waiter
 * leaves its wait only when p_cond_signalled is set (or a cancellation woke it); any other
 * wake-up of its semaphore is counted and re-posted afterwards.
 */
#include "internals.h"

#include <errno.h>

int pthread_cond_init(pthread_cond_t *c, const pthread_condattr_t *attr) {
  (void)attr;
  c->__c_lock.__status = 0;
  c->__c_lock.__spinlock = 0;
  c->__c_waiting = NULL;
  return 0;
}

int pthread_cond_destroy(pthread_cond_t *c) { return c->__c_waiting ? EBUSY : 0; }

/* Takes a cancelled waiter off the queue; 1 if it was still queued. */
static int cond_extricate(void *obj, pthread_descr th) {
  pthread_cond_t *c = obj;
  pt_lock(&c->__c_lock, NULL);
  int removed = pt_remove_from_queue(&c->__c_waiting, th);
  pt_unlock(&c->__c_lock);
  return removed;
}

static int cancel_woke(pthread_descr self) {
  return self->p_cancel_woken && self->p_cancel_state == PTHREAD_CANCEL_ENABLE;
}

/* Checks the mutex, queues the caller and releases the mutex: the common start of both waits.
   Returns EINVAL for a mutex the caller does not own, otherwise 0. */
static int begin_wait(pthread_cond_t *c, pthread_mutex_t *m, pthread_descr self,
                      pthread_extricate_if *extr, char *frame) {
  if (m->__m_kind != PTHREAD_MUTEX_TIMED_NP && m->__m_kind != PTHREAD_MUTEX_ADAPTIVE_NP &&
      m->__m_owner != self)
    return EINVAL;
  self->p_cond_signalled = 0;
  extr->pu_object = c;
  extr->pu_extricate_func = cond_extricate;
  if (self->p_cancel_state == PTHREAD_CANCEL_ENABLE) pt_set_extricate(self, extr);
  pt_lock(&c->__c_lock, self);
  if (pt_cancel_now(self)) {
    pt_unlock(&c->__c_lock);
    pt_set_extricate(self, NULL);
    __pthread_do_exit(PTHREAD_CANCELED, frame);
  }
  pt_enqueue(&c->__c_waiting, self);
  pt_unlock(&c->__c_lock);
  pthread_mutex_unlock(m);
  return 0;
}

/* The common end: cancellation or the re-posting of foreign wake-ups, then the relock. */
static void end_wait(pthread_mutex_t *m, pthread_descr self, int foreign_wakeups, char *frame) {
  pt_set_extricate(self, NULL);
  if (cancel_woke(self)) {
    self->p_cancel_woken = 0;
    pthread_mutex_lock(m);
    __pthread_do_exit(PTHREAD_CANCELED, frame);
  }
  while (foreign_wakeups-- > 0) __pthread_restart(self);
  pthread_mutex_lock(m);
}

int pthread_cond_wait(pthread_cond_t *c, pthread_mutex_t *m) {
  pthread_descr self = thread_self();
  pthread_extricate_if extr;
  int r = begin_wait(c, m, self, &extr, PT_CURRENT_FRAME);
  if (r) return r;
  int foreign_wakeups = 0;
  for (;;) {
    __pthread_suspend(self);
    if (self->p_cond_signalled || cancel_woke(self)) break;
    foreign_wakeups++;
  }
  end_wait(m, self, foreign_wakeups, PT_CURRENT_FRAME);
  return 0;
}

int pthread_cond_timedwait(pthread_cond_t *c, pthread_mutex_t *m, const struct timespec *abstime) {
  pthread_descr self = thread_self();
  pthread_extricate_if extr;
  int r = begin_wait(c, m, self, &extr, PT_CURRENT_FRAME);
  if (r) return r;
  int foreign_wakeups = 0;
  for (;;) {
    if (!__pthread_timedsuspend(self, abstime)) {
      pt_lock(&c->__c_lock, self);
      int was_queued = pt_remove_from_queue(&c->__c_waiting, self);
      pt_unlock(&c->__c_lock);
      if (was_queued) {
        pt_set_extricate(self, NULL);
        pthread_mutex_lock(m);
        return ETIMEDOUT;
      }
      /* A signal chose this thread meanwhile: absorb its restart. */
      __pthread_suspend(self);
    }
    if (self->p_cond_signalled || cancel_woke(self)) break;
    foreign_wakeups++;
  }
  end_wait(m, self, foreign_wakeups, PT_CURRENT_FRAME);
  return 0;
}

int pthread_cond_signal(pthread_cond_t *c) {
  pt_lock(&c->__c_lock, NULL);
  pthread_descr th = pt_dequeue(&c->__c_waiting);
  pt_unlock(&c->__c_lock);
  if (th) {
    th->p_cond_signalled = 1;
    __pthread_restart(th);
  }
  return 0;
}

int pthread_cond_broadcast(pthread_cond_t *c) {
  pt_lock(&c->__c_lock, NULL);
  pthread_descr th = c->__c_waiting;
  c->__c_waiting = NULL;
  pt_unlock(&c->__c_lock);
  while (th) {
    pthread_descr next = th->p_wait_next;
    th->p_wait_next = NULL;
    th->p_cond_signalled = 1;
    __pthread_restart(th);
    th = next;
  }
  return 0;
}

PT_ALIAS(pthread_cond_init, __pthread_cond_init)
PT_ALIAS(pthread_cond_destroy, __pthread_cond_destroy)
PT_ALIAS(pthread_cond_wait, __pthread_cond_wait)
PT_ALIAS(pthread_cond_timedwait, __pthread_cond_timedwait)
PT_ALIAS(pthread_cond_signal, __pthread_cond_signal)
PT_ALIAS(pthread_cond_broadcast, __pthread_cond_broadcast)

int pthread_condattr_init(pthread_condattr_t *attr) {
  attr->__dummy = 0;
  return 0;
}

int pthread_condattr_destroy(pthread_condattr_t *attr) {
  (void)attr;
  return 0;
}

int pthread_condattr_getpshared(const pthread_condattr_t *attr, int *pshared) {
  (void)attr;
  *pshared = PTHREAD_PROCESS_PRIVATE;
  return 0;
}

int pthread_condattr_setpshared(pthread_condattr_t *attr, int pshared) {
  (void)attr;
  if (pshared == PTHREAD_PROCESS_PRIVATE) return 0;
  return pshared == PTHREAD_PROCESS_SHARED ? ENOSYS : EINVAL;
}

/* Waits measure realtime deadlines; the condition has no room to note another clock, so a
   monotonic one is refused rather than waited on with the wrong clock. */
int pthread_condattr_setclock(pthread_condattr_t *attr, clockid_t clock) {
  (void)attr;
  return clock == CLOCK_REALTIME ? 0 : EINVAL;
}

int pthread_condattr_getclock(const pthread_condattr_t *attr, clockid_t *clock) {
  (void)attr;
  *clock = CLOCK_REALTIME;
  return 0;
}
