/* Calls that exist only on this platform. */
#include "internals.h"

/* The kernel thread capability of `thread`, or the invalid selector. A handle is valid when
   its UTCB names a descriptor whose p_tid is the handle; the handle lock keeps the
   descriptor from being freed while it is read. */
vq_cap_idx_t pthread_vq_cap(pthread_t thread) {
  if (!thread) return VQ_INVALID_CAP;
  pthread_descr self = thread_self();
  vq_utcb_t *u = utcb_of(thread);
  struct _pthread_fastlock *lock = (struct _pthread_fastlock *)&u->handle_lock;
  __pthread_lock(lock, self);
  pthread_descr th = (pthread_descr)u->descr;
  vq_cap_idx_t cap = th && th->p_tid == thread ? th->p_thread : VQ_INVALID_CAP;
  __pthread_unlock(lock);
  return cap;
}
