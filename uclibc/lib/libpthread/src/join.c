/* Join and detach: the joiner and the exiting thread agree through p_joiner and
 * p_terminated under the target's handle lock; the manager frees the target afterwards.
 */
#include "internals.h"

#include <errno.h>

/* Takes a cancelled joiner off its target; 1 if it was still waiting. */
static int join_extricate(void *obj, pthread_descr joiner) {
  struct _pthread_fastlock *lock;
  pthread_descr th = __pthread_lock_handle((pthread_t)obj, &lock);
  int removed = th && th->p_joiner == joiner;
  if (removed) th->p_joiner = NULL;
  if (lock) pt_unlock(lock);
  return removed;
}

int pthread_join(pthread_t thread, void **value_out) {
  pthread_descr self = thread_self();
  pthread_extricate_if extr = {(void *)thread, join_extricate};
  /* The record is set before the target's lock is taken: pthread_cancel calls the record's
     function under the joiner's own lock, which must come first. */
  int cancellable = self->p_cancel_state == PTHREAD_CANCEL_ENABLE;
  if (cancellable) pt_set_extricate(self, &extr);

  struct _pthread_fastlock *lock;
  pthread_descr th = __pthread_lock_handle(thread, &lock);
  int error = 0;
  if (!th)
    error = ESRCH;
  else if (th == self)
    error = EDEADLK;
  else if (th->p_is_detached || th->p_joiner)
    error = EINVAL;
  if (error) {
    if (lock) pt_unlock(lock);
    if (cancellable) pt_set_extricate(self, NULL);
    return error;
  }

  if (!th->p_terminated) {
    if (pt_cancel_now(self)) {
      pt_unlock(lock);
      if (cancellable) pt_set_extricate(self, NULL);
      __pthread_do_exit(PTHREAD_CANCELED, PT_CURRENT_FRAME);
    }
    th->p_joiner = self;
    pt_unlock(lock);
    __pthread_suspend(self);
    if (cancellable) pt_set_extricate(self, NULL);
    if (self->p_cancel_woken && self->p_cancel_state == PTHREAD_CANCEL_ENABLE) {
      self->p_cancel_woken = 0;
      __pthread_do_exit(PTHREAD_CANCELED, PT_CURRENT_FRAME);
    }
    pt_lock(lock, self);
  } else if (cancellable) {
    pt_set_extricate(self, NULL);
  }
  if (value_out) *value_out = th->p_result;
  pt_unlock(lock);
  if (pt_manager_running()) __pthread_manager_send(self, PT_MGR_FREE, (long)thread, 0, 0);
  return 0;
}

int pthread_detach(pthread_t thread) {
  struct _pthread_fastlock *lock;
  pthread_descr th = __pthread_lock_handle(thread, &lock);
  if (!th) {
    if (lock) pt_unlock(lock);
    return ESRCH;
  }
  if (th->p_is_detached) {
    pt_unlock(lock);
    return EINVAL;
  }
  if (th->p_joiner) { /* the join goes on and frees it */
    pt_unlock(lock);
    return 0;
  }
  th->p_is_detached = 1;
  int exited = th->p_has_exited;
  pt_unlock(lock);
  if (exited && pt_manager_running())
    __pthread_manager_send(thread_self(), PT_MGR_FREE, (long)thread, 0, 0);
  return 0;
}

PT_ALIAS(pthread_join, __pthread_join)
PT_ALIAS(pthread_detach, __pthread_detach)
