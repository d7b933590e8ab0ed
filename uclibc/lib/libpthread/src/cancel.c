/* Clean-up handlers, cancel state and type, pthread_cancel with its asynchronous handler, and
 * the end of a thread: the clean-up chain (also what the C library's locked regions push),
 * and thread exit.
 */
#include "internals.h"

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <vq/sys/ipc.h>
#include <vq/sys/kobj.h>
#include <vq/sys/syscall.h>

static void exit_if_async_cancelled(pthread_descr self) {
  if (pt_cancel_now(self) && self->p_cancel_type == PTHREAD_CANCEL_ASYNCHRONOUS)
    __pthread_do_exit(PTHREAD_CANCELED, PT_CURRENT_FRAME);
}

/* The own cancel state and type change under the own handle lock, which pthread_cancel holds
   from its test of them to the diversion: a thread is diverted only while it is cancellable
   asynchronously, so the diversion's handler always ends it. The lock is tried rather than
   queued for: a thread queued on its handle lock and diverted meanwhile would queue a second
   time from its exit path. The holder may run at a lower priority, hence the sleep. (The
   "defer" clean-up variants store the type plainly: the C library's locked regions use them
   under the handle lock too, and they are not for code cancellable asynchronously.) */
static int seize(struct _pthread_fastlock *lock) {
  /* A free fast lock may still chain waiters (bit 0 clear): taking it keeps the chain. */
  long status = __atomic_load_n(&lock->__status, __ATOMIC_RELAXED);
  return (status & 1) == 0 && __atomic_compare_exchange_n(&lock->__status, &status, status | 1, 0,
                                                          __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static void set_cancel_fields(pthread_descr self, int state, int type) {
  struct _pthread_fastlock *lock = self->p_handle_lock;
  for (int tries = 0; !seize(lock);) {
    if (++tries < 50) {
      sched_yield();
    } else {
      struct timespec ts = {0, 2000001};
      nanosleep(&ts, NULL);
      tries = 0;
    }
  }
  self->p_cancel_state = (char)state;
  self->p_cancel_type = (char)type;
  pt_unlock(lock);
}

int pthread_setcancelstate(int state, int *oldstate) {
  if ((unsigned)state > PTHREAD_CANCEL_DISABLE) return EINVAL;
  pthread_descr self = thread_self();
  if (oldstate) *oldstate = self->p_cancel_state;
  set_cancel_fields(self, state, self->p_cancel_type);
  exit_if_async_cancelled(self);
  return 0;
}

int pthread_setcanceltype(int type, int *oldtype) {
  if ((unsigned)type > PTHREAD_CANCEL_ASYNCHRONOUS) return EINVAL;
  pthread_descr self = thread_self();
  if (oldtype) *oldtype = self->p_cancel_type;
  set_cancel_fields(self, self->p_cancel_state, type);
  exit_if_async_cancelled(self);
  return 0;
}

void pthread_testcancel(void) {
  pthread_descr self = thread_self();
  if (pt_cancel_now(self)) __pthread_do_exit(PTHREAD_CANCELED, PT_CURRENT_FRAME);
}

PT_ALIAS(pthread_setcancelstate, __pthread_setcancelstate)
PT_ALIAS(pthread_setcanceltype, __pthread_setcanceltype)
PT_ALIAS(pthread_testcancel, __pthread_testcancel)

/* The push functions are called from the frame that holds the buffer, so every buffer of a
   live frame lies at or above the caller's stack pointer (the push's call frame address).
   A chain top below it belongs to a frame left without its pop; its link cannot be trusted.
   Buffers of one frame may lie in any order (GCC puts an inner one above an outer one), so
   their addresses say nothing about their nesting. */
static void push_buffer(pthread_descr self, struct _pthread_cleanup_buffer *buffer,
                        void (*routine)(void *), void *arg, char *caller_sp) {
  buffer->__routine = routine;
  buffer->__arg = arg;
  buffer->__prev = self->p_cleanup_top;
  if (buffer->__prev && (char *)buffer->__prev < caller_sp) buffer->__prev = NULL;
  self->p_cleanup_top = buffer;
}

#define PT_CALLER_SP ((char *)__builtin_dwarf_cfa())

void _pthread_cleanup_push(struct _pthread_cleanup_buffer *buffer, void (*routine)(void *),
                           void *arg) {
  push_buffer(thread_self(), buffer, routine, arg, PT_CALLER_SP);
}

void _pthread_cleanup_pop(struct _pthread_cleanup_buffer *buffer, int execute) {
  pthread_descr self = thread_self();
  if (execute) buffer->__routine(buffer->__arg);
  self->p_cleanup_top = buffer->__prev;
}

void _pthread_cleanup_push_defer(struct _pthread_cleanup_buffer *buffer,
                                 void (*routine)(void *), void *arg) {
  pthread_descr self = thread_self();
  push_buffer(self, buffer, routine, arg, PT_CALLER_SP);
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

/* ---- pthread_cancel -------------------------------------------------------------------- */

/* First instruction of a thread diverted by asynchronous cancellation (cancel_entry.S): it
   saves the interrupted registers and calls __pthread_async_cancel, which either ends the
   thread or returns the address to resume at. */
extern void __pthread_async_cancel_entry(void);

/* Where a diverted thread was: p_reserved2 holds the interrupted instruction address and a
   flag set once the canceller has stored it. */
struct diverted {
  vq_umword_t pc;
  vq_umword_t published;
};
_Static_assert(sizeof(struct diverted) == sizeof(((struct _pthread_descr_struct *)0)->p_reserved2),
               "diverted record");

static void debugger_print(const char *text, unsigned n) {
  vq_utcb_t *u = vq_utcb_wrap();
  vq_umword_t saved[2 + 4];
  for (unsigned i = 0; i < 6; i++) saved[i] = u->mr[i];
  u->mr[0] = VQ_DEBUGGER_OP_PRINT;
  u->mr[1] = n;
  __builtin_memcpy(&u->mr[2], text, n);
  vq_ipc_call(VQ_BASE_DEBUGGER_CAP, vq_msgtag(VQ_PROTO_DEBUGGER, 2 + (n + 7) / 8, 0, 0));
  for (unsigned i = 0; i < 6; i++) u->mr[i] = saved[i];
}

vq_umword_t __pthread_async_cancel(void) {
  pthread_descr self = thread_self();
  if (self == __pthread_manager_descr()) {
    static const char text[] = "cancel of the manager hooooo";
    debugger_print(text, sizeof text - 1);
  } else {
    if (__pthread_exit_requested) _exit(__pthread_exit_code);
    if (pt_cancel_now(self) && self->p_cancel_type == PTHREAD_CANCEL_ASYNCHRONOUS)
      __pthread_do_exit(PTHREAD_CANCELED, PT_CURRENT_FRAME);
  }
  /* Not to end after all (only the manager comes here: other threads are diverted only while
     they are cancellable asynchronously): resume where the diversion caught it, once the
     canceller has said where that was. */
  struct diverted *d = (struct diverted *)self->p_reserved2;
  while (!__atomic_load_n(&d->published, __ATOMIC_ACQUIRE)) {
    struct timespec ts = {0, 1000};
    nanosleep(&ts, NULL);
  }
  d->published = 0;
  return d->pc;
}

int pthread_cancel(pthread_t thread) {
  struct _pthread_fastlock *lock;
  pthread_descr th = __pthread_lock_handle(thread, &lock);
  if (!th || th->p_terminated) {
    if (lock) pt_unlock(lock);
    return ESRCH;
  }
  int was_pending = th->p_cancel_pending;
  th->p_cancel_pending = 1;
  if (was_pending || th->p_cancel_state != PTHREAD_CANCEL_ENABLE) {
    pt_unlock(lock);
    return 0;
  }
  int removed = 0;
  pthread_extricate_if *e = th->p_extricate;
  if (e) removed = e->pu_extricate_func(e->pu_object, th);
  th->p_cancel_woken = (char)removed;
  if (removed) {
    pt_unlock(lock);
    __pthread_restart(th);
    return 0;
  }
  if (th->p_cancel_type == PTHREAD_CANCEL_ASYNCHRONOUS && th == thread_self()) {
    pt_unlock(lock);
    __pthread_do_exit(PTHREAD_CANCELED, PT_CURRENT_FRAME);
  }
  /* Diverted under the lock: the target cannot leave the asynchronous type meanwhile. */
  if (th->p_cancel_type == PTHREAD_CANCEL_ASYNCHRONOUS) {
    vq_utcb_t *u = vq_utcb_wrap();
    long r = vq_thread_ex_regs(th->p_thread, VQ_THREAD_EX_REGS_CANCEL,
                               (vq_umword_t)__pthread_async_cancel_entry, ~(vq_umword_t)0, u);
    if (r >= 0) {
      struct diverted *d = (struct diverted *)th->p_reserved2;
      d->pc = u->mr[1];
      __atomic_store_n(&d->published, 1, __ATOMIC_RELEASE);
    }
  }
  pt_unlock(lock);
  return 0;
}

PT_ALIAS(pthread_cancel, __pthread_cancel)

/* ---- Thread exit ---------------------------------------------------------------------- */

/* Sleeps for good: a receive without timeout from the invalid selector. */
__attribute__((noreturn)) void __pthread_sleep_forever(void) {
  for (;;) vq_ipc_sleep(VQ_TIMEOUT_NEVER);
}

extern void __libc_run_thread_dtors(void);

void __pthread_do_exit(void *retval, char *frame) {
  pthread_descr self = thread_self();
  /* An exiting thread is cancelled no more: its clean-up handlers run to the end and the
     value it exits with stays. */
  set_cancel_fields(self, PTHREAD_CANCEL_DISABLE, self->p_cancel_type);
  self->p_cancel_pending = 0;

  /* Run the handlers of frames not yet left, innermost first: buffers below the exiting
     frame belong to frames already left. */
  struct _pthread_cleanup_buffer *c = self->p_cleanup_top;
  while (c && (char *)c <= frame) c = c->__prev;
  while (c) {
    struct _pthread_cleanup_buffer *prev = c->__prev;
    self->p_cleanup_top = prev;
    c->__routine(c->__arg);
    c = prev && (char *)prev > frame ? prev : NULL;
  }
  self->p_cleanup_top = NULL;

  /* The initial thread's thread_local objects go with exit; another thread's go here. */
  if (self != __pthread_main_thread) __libc_run_thread_dtors();
  __pthread_destroy_specifics();

  pt_lock(self->p_handle_lock, self);
  self->p_result = retval;
  self->p_terminated = 1;
  pthread_descr joiner = self->p_joiner;
  pt_unlock(self->p_handle_lock);

  if (joiner) {
    __pthread_restart(joiner);
    __pthread_sleep_forever();
  }
  if (self == __pthread_main_thread) {
    if (pt_manager_running()) {
      /* Wait until every other thread has ended. */
      __pthread_manager_send(self, PT_MGR_MAIN_EXIT, 0, 0, 0);
      __pthread_suspend(self);
    }
    exit(0);
  }
  __pthread_manager_call(self, PT_MGR_THREAD_EXIT, 0, 0, 0);
  __pthread_sleep_forever();
}

void pthread_exit(void *retval) { __pthread_do_exit(retval, PT_CURRENT_FRAME); }

PT_ALIAS(pthread_exit, __pthread_exit)
