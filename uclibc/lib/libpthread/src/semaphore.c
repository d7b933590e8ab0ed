/* POSIX semaphores (process-private): a fast lock, the value and a priority-ordered queue of
 * waiting threads. A post to a semaphore with waiters hands the unit straight to the first of
 * them (the value stays unchanged) and marks the hand-over in its p_sem_posted, so a waiter
 * tells a post from any other wake-up of its kernel semaphore. sem_wait and sem_timedwait
 * are cancellation points; named semaphores do not exist.
 */
#include "internals.h"

#include <errno.h>
#include <limits.h>
#include <semaphore.h>

_Static_assert(sizeof(sem_t) == 32, "sem_t size");
_Static_assert(offsetof(sem_t, __sem_lock) == 0, "sem_t layout");
_Static_assert(offsetof(sem_t, __sem_value) == 16, "sem_t layout");
_Static_assert(offsetof(sem_t, __sem_waiting) == 24, "sem_t layout");

static int fail(int error) {
  errno = error;
  return -1;
}

int sem_init(sem_t *sem, int pshared, unsigned int value) {
  if (value > (unsigned)SEM_VALUE_MAX) return fail(EINVAL);
  if (pshared) return fail(ENOSYS);
  sem->__sem_lock.__status = 0;
  sem->__sem_lock.__spinlock = 0;
  sem->__sem_value = (int)value;
  sem->__sem_waiting = NULL;
  return 0;
}

int sem_destroy(sem_t *sem) {
  pt_lock(&sem->__sem_lock, NULL);
  int busy = sem->__sem_waiting != NULL;
  pt_unlock(&sem->__sem_lock);
  return busy ? fail(EBUSY) : 0;
}

/* Takes a unit when there is one; called with the semaphore's lock held. */
static int take_unit(sem_t *sem) {
  if (sem->__sem_value <= 0) return 0;
  sem->__sem_value--;
  return 1;
}

/* Takes a cancelled waiter off the queue; 1 if it was still queued. */
static int sem_extricate(void *obj, pthread_descr th) {
  sem_t *sem = obj;
  pt_lock(&sem->__sem_lock, NULL);
  int removed = pt_remove_from_queue(&sem->__sem_waiting, th);
  pt_unlock(&sem->__sem_lock);
  return removed;
}

static int cancel_woke(pthread_descr self) {
  return self->p_cancel_woken && self->p_cancel_state == PTHREAD_CANCEL_ENABLE;
}

/* The start of a blocking wait: a unit taken at once (1), or the caller queued (0). The
   extrication record is registered before the semaphore's lock is taken, since a canceller
   takes the target's handle lock first and the semaphore's lock inside it. */
static int begin_wait(sem_t *sem, pthread_descr self, pthread_extricate_if *extr,
                      char *frame) {
  self->p_sem_posted = 0;
  extr->pu_object = sem;
  extr->pu_extricate_func = sem_extricate;
  if (self->p_cancel_state == PTHREAD_CANCEL_ENABLE) pt_set_extricate(self, extr);
  pt_lock(&sem->__sem_lock, self);
  if (take_unit(sem)) {
    pt_unlock(&sem->__sem_lock);
    pt_set_extricate(self, NULL);
    return 1;
  }
  if (pt_cancel_now(self)) {
    pt_unlock(&sem->__sem_lock);
    pt_set_extricate(self, NULL);
    __pthread_do_exit(PTHREAD_CANCELED, frame);
  }
  pt_enqueue(&sem->__sem_waiting, self);
  pt_unlock(&sem->__sem_lock);
  return 0;
}

/* The end of a wait that was posted to or cancelled. */
static void end_wait(pthread_descr self, int foreign_wakeups, char *frame) {
  pt_set_extricate(self, NULL);
  if (cancel_woke(self)) {
    self->p_cancel_woken = 0;
    __pthread_do_exit(PTHREAD_CANCELED, frame);
  }
  while (foreign_wakeups-- > 0) __pthread_restart(self);
}

int sem_wait(sem_t *sem) {
  pthread_descr self = thread_self();
  pt_lock(&sem->__sem_lock, self);
  int taken = take_unit(sem);
  pt_unlock(&sem->__sem_lock);
  if (taken) return 0;

  pthread_extricate_if extr;
  if (begin_wait(sem, self, &extr, PT_CURRENT_FRAME)) return 0;
  int foreign_wakeups = 0;
  for (;;) {
    __pthread_suspend(self);
    if (self->p_sem_posted || cancel_woke(self)) break;
    foreign_wakeups++;
  }
  end_wait(self, foreign_wakeups, PT_CURRENT_FRAME);
  return 0;
}

int sem_timedwait(sem_t *sem, const struct timespec *abstime) {
  pthread_descr self = thread_self();
  pt_lock(&sem->__sem_lock, self);
  int taken = take_unit(sem);
  pt_unlock(&sem->__sem_lock);
  if (taken) return 0;
  if ((unsigned long)abstime->tv_nsec > 999999999UL) return fail(EINVAL);

  pthread_extricate_if extr;
  if (begin_wait(sem, self, &extr, PT_CURRENT_FRAME)) return 0;
  int foreign_wakeups = 0;
  for (;;) {
    if (!__pthread_timedsuspend(self, abstime)) {
      pt_lock(&sem->__sem_lock, self);
      int was_queued = pt_remove_from_queue(&sem->__sem_waiting, self);
      pt_unlock(&sem->__sem_lock);
      if (was_queued) {
        pt_set_extricate(self, NULL);
        while (foreign_wakeups-- > 0) __pthread_restart(self);
        return fail(ETIMEDOUT);
      }
      /* A post (or a cancellation) took this thread off the queue meanwhile: absorb its
         restart. */
      __pthread_suspend(self);
    }
    if (self->p_sem_posted || cancel_woke(self)) break;
    foreign_wakeups++;
  }
  end_wait(self, foreign_wakeups, PT_CURRENT_FRAME);
  return 0;
}

int sem_trywait(sem_t *sem) {
  pt_lock(&sem->__sem_lock, NULL);
  int taken = take_unit(sem);
  pt_unlock(&sem->__sem_lock);
  return taken ? 0 : fail(EAGAIN);
}

int sem_post(sem_t *sem) {
  pt_lock(&sem->__sem_lock, NULL);
  pthread_descr th = pt_dequeue(&sem->__sem_waiting);
  if (!th) {
    if (sem->__sem_value >= SEM_VALUE_MAX) {
      pt_unlock(&sem->__sem_lock);
      return fail(ERANGE);
    }
    sem->__sem_value++;
    pt_unlock(&sem->__sem_lock);
    return 0;
  }
  pt_unlock(&sem->__sem_lock);
  __atomic_store_n(&th->p_sem_posted, 1, __ATOMIC_RELEASE);
  __pthread_restart(th);
  return 0;
}

int sem_getvalue(sem_t *sem, int *value) {
  *value = __atomic_load_n(&sem->__sem_value, __ATOMIC_RELAXED);
  return 0;
}

/* There are no named semaphores. */
sem_t *sem_open(const char *name, int oflag, ...) {
  (void)name;
  (void)oflag;
  errno = ENOSYS;
  return SEM_FAILED;
}

int sem_close(sem_t *sem) {
  (void)sem;
  return fail(ENOSYS);
}

int sem_unlink(const char *name) {
  (void)name;
  return fail(ENOSYS);
}
