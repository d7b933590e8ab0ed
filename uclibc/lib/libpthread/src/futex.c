/* The futex operations GCC's C++ support library calls through syscall(SYS_futex, ...) for
 * its static-initialisation guards: FUTEX_WAIT blocks the caller while the word still holds
 * the expected value, FUTEX_WAKE wakes waiters. Waiters queue on a small table of buckets by
 * address, each guarded by a fast lock; every wait is a down on the caller's own semaphore.
 */
#include "internals.h"

#include <errno.h>
#include <stdint.h>

enum { FUTEX_WAIT = 0, FUTEX_WAKE = 1, FUTEX_CMD_MASK = 0x7f, BUCKETS = 16 };

struct futex_waiter {
  struct futex_waiter *next;
  pthread_descr thread;
  const int *addr;
  int woken;
};

static struct bucket {
  struct _pthread_fastlock lock;
  struct futex_waiter *head;
} buckets[BUCKETS];

static struct bucket *bucket_of(const int *addr) {
  return &buckets[((uintptr_t)addr >> 2) % BUCKETS];
}

static long futex_wait(const int *addr, int expected) {
  struct bucket *b = bucket_of(addr);
  pthread_descr self = thread_self();
  struct futex_waiter w = {NULL, self, addr, 0};
  pt_lock(&b->lock, self);
  if (__atomic_load_n(addr, __ATOMIC_ACQUIRE) != expected) {
    pt_unlock(&b->lock);
    return -EAGAIN;
  }
  struct futex_waiter **pp = &b->head;
  while (*pp) pp = &(*pp)->next; /* first come, first woken */
  *pp = &w;
  pt_unlock(&b->lock);
  /* Only the waker's restart ends the wait; others are given back afterwards. */
  int foreign = 0;
  for (;;) {
    __pthread_suspend(self);
    if (__atomic_load_n(&w.woken, __ATOMIC_ACQUIRE)) break;
    foreign++;
  }
  while (foreign-- > 0) __pthread_restart(self);
  return 0;
}

static long futex_wake(const int *addr, int count) {
  struct bucket *b = bucket_of(addr);
  struct futex_waiter *woken = NULL, **tail = &woken;
  long n = 0;
  pt_lock(&b->lock, NULL);
  for (struct futex_waiter **pp = &b->head; *pp && n < count;) {
    struct futex_waiter *w = *pp;
    if (w->addr == addr) {
      *pp = w->next;
      w->next = NULL;
      *tail = w;
      tail = &w->next;
      n++;
    } else {
      pp = &w->next;
    }
  }
  pt_unlock(&b->lock);
  while (woken) {
    struct futex_waiter *next = woken->next;
    pthread_descr th = woken->thread;
    __atomic_store_n(&woken->woken, 1, __ATOMIC_RELEASE); /* the record may vanish now */
    __pthread_restart(th);
    woken = next;
  }
  return n;
}

/* syscall(SYS_futex, addr, op, value, timeout, ...): 0 or a count, or a negative errno. */
PT_HIDDEN long __pthread_futex(int *addr, int op, int value, const struct timespec *timeout) {
  switch (op & FUTEX_CMD_MASK) {
  case FUTEX_WAIT:
    if (timeout) return -ENOSYS; /* the guards never pass one */
    return futex_wait(addr, value);
  case FUTEX_WAKE:
    return futex_wake(addr, value);
  default:
    return -ENOSYS;
  }
}
