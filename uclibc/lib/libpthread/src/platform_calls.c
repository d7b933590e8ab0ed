/* Calls that exist only on this platform. */
#include "internals.h"

/* The kernel thread capability of `thread`, or the invalid selector. The handle lock keeps
   the descriptor from being freed while it is read. */
vq_cap_idx_t pthread_vq_cap(pthread_t thread) {
  struct _pthread_fastlock *lock;
  pthread_descr th = __pthread_lock_handle(thread, &lock);
  vq_cap_idx_t cap = th ? th->p_thread : VQ_INVALID_CAP;
  if (lock) pt_unlock(lock);
  return cap;
}

/* Runs in the manager for every live thread. */
static void call_with_handle(void *fn, pthread_descr th) { ((void (*)(pthread_t))fn)(th->p_tid); }

void pthread_vq_for_each_thread(void (*fn)(pthread_t)) {
  if (!pt_manager_running()) return;
  pthread_descr self = thread_self();
  __pthread_manager_call(self, PT_MGR_FOR_EACH, (long)call_with_handle, (long)fn, 0);
  __pthread_suspend(self); /* the manager's restart */
}

int pthread_vq_start(pthread_t thread, void *(*fn)(void *), void *arg) {
  struct _pthread_fastlock *lock;
  pthread_descr th = __pthread_lock_handle(thread, &lock);
  if (!th) {
    if (lock) pt_unlock(lock);
    return -22;
  }
  if (th->p_start_fn) {
    pt_unlock(lock);
    return -16;
  }
  th->p_start_fn = fn;
  th->p_start_arg = arg;
  int prio;
  switch (th->p_policy) {
  case 2: prio = th->p_prio + __pthread_sched_rr_prio_min; break;
  case 5: prio = __pthread_sched_idle_prio; break;
  case 6: prio = th->p_prio; break;
  default: prio = th->p_policy <= 0 ? __pthread_sched_other_prio : 2; break;
  }
  if (prio < 0) prio = 2;
  vq_cap_idx_t kthread = th->p_thread;
  pt_unlock(lock);
  return (int)__pthread_run_thread(kthread, prio, PT_CPUS_ALL_GRAN, PT_CPUS_ALL_MAP);
}
