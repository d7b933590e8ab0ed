/* Clean-up handlers, cancel state and type, and the end of a thread: the clean-up chain
 * (also what the C library's locked regions push), and thread exit.
 */
#include "internals.h"

#include <errno.h>
#include <stdlib.h>

#include <vq/sys/ipc.h>
#include <vq/sys/syscall.h>

static void exit_if_async_cancelled(pthread_descr self) {
  if (pt_cancel_now(self) && self->p_cancel_type == PTHREAD_CANCEL_ASYNCHRONOUS)
    __pthread_do_exit(PTHREAD_CANCELED, PT_CURRENT_FRAME);
}

int pthread_setcancelstate(int state, int *oldstate) {
  if ((unsigned)state > PTHREAD_CANCEL_DISABLE) return EINVAL;
  pthread_descr self = thread_self();
  if (oldstate) *oldstate = self->p_cancel_state;
  self->p_cancel_state = (char)state;
  exit_if_async_cancelled(self);
  return 0;
}

int pthread_setcanceltype(int type, int *oldtype) {
  if ((unsigned)type > PTHREAD_CANCEL_ASYNCHRONOUS) return EINVAL;
  pthread_descr self = thread_self();
  if (oldtype) *oldtype = self->p_cancel_type;
  self->p_cancel_type = (char)type;
  exit_if_async_cancelled(self);
  return 0;
}

void pthread_testcancel(void) {
  pthread_descr self = thread_self();
  if (pt_cancel_now(self)) __pthread_do_exit(PTHREAD_CANCELED, PT_CURRENT_FRAME);
}

/* A buffer at or below the new one belongs to a frame that has been left. */
static void push_buffer(pthread_descr self, struct _pthread_cleanup_buffer *buffer,
                        void (*routine)(void *), void *arg) {
  buffer->__routine = routine;
  buffer->__arg = arg;
  buffer->__prev = self->p_cleanup_top;
  if (buffer->__prev && (char *)buffer->__prev <= (char *)buffer) buffer->__prev = NULL;
  self->p_cleanup_top = buffer;
}

void _pthread_cleanup_push(struct _pthread_cleanup_buffer *buffer, void (*routine)(void *),
                           void *arg) {
  push_buffer(thread_self(), buffer, routine, arg);
}

void _pthread_cleanup_pop(struct _pthread_cleanup_buffer *buffer, int execute) {
  pthread_descr self = thread_self();
  if (execute) buffer->__routine(buffer->__arg);
  self->p_cleanup_top = buffer->__prev;
}

void _pthread_cleanup_push_defer(struct _pthread_cleanup_buffer *buffer,
                                 void (*routine)(void *), void *arg) {
  pthread_descr self = thread_self();
  push_buffer(self, buffer, routine, arg);
  buffer->__canceltype = self->p_cancel_type;
  self->p_cancel_type = PTHREAD_CANCEL_DEFERRED;
}

void _pthread_cleanup_pop_restore(struct _pthread_cleanup_buffer *buffer, int execute) {
  pthread_descr self = thread_self();
  if (execute) buffer->__routine(buffer->__arg);
  self->p_cleanup_top = buffer->__prev;
  self->p_cancel_type = (char)buffer->__canceltype;
  exit_if_async_cancelled(self);
}

/* Sleeps for good: a receive without timeout from the invalid selector. */
static __attribute__((noreturn)) void sleep_forever(void) {
  for (;;) vq_ipc_sleep(VQ_TIMEOUT_NEVER);
}

void __pthread_do_exit(void *retval, char *frame) {
  pthread_descr self = thread_self();
  self->p_cancel_pending = 0;

  /* Run the handlers of frames not yet left, innermost first. */
  struct _pthread_cleanup_buffer *c = self->p_cleanup_top;
  while (c && (char *)c <= frame) {
    struct _pthread_cleanup_buffer *prev = c->__prev;
    c = prev && (char *)prev > (char *)c ? prev : NULL;
  }
  while (c) {
    struct _pthread_cleanup_buffer *prev = c->__prev;
    self->p_cleanup_top = prev;
    c->__routine(c->__arg);
    c = prev && (char *)prev > (char *)c ? prev : NULL;
  }
  self->p_cleanup_top = NULL;

  __pthread_destroy_specifics();

  __pthread_lock(self->p_handle_lock, self);
  self->p_result = retval;
  self->p_terminated = 1;
  pthread_descr joiner = self->p_joiner;
  __pthread_unlock(self->p_handle_lock);

  if (joiner) {
    __pthread_restart(joiner);
    sleep_forever();
  }
  if (self == __pthread_main_thread && !pt_manager_running()) exit(0);
  /* Threads other than the initial one, and an initial thread that outlives others, are
     ended by the manager. */
  sleep_forever();
}

void pthread_exit(void *retval) { __pthread_do_exit(retval, PT_CURRENT_FRAME); }
