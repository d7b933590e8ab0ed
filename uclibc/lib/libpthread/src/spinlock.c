/* Blocking and wake-up on the per-thread kernel semaphore, the fast lock, the queueing
 * ("alternate") lock with its timed variant, and the POSIX spin locks.
 */
#include "internals.h"

#include <errno.h>
#include <stdlib.h>
#include <sched.h>

#include <vq/sys/ipc.h>
#include <vq/sys/kobj.h>

/* ---- Suspend and restart ----------------------------------------------------------- */

/* Offset of the kernel clock from the time base of absolute deadlines, when some object of
   the program provides one. */
extern const int64_t __libc_vq_kclock_offset __attribute__((weak));
/* Realtime minus the kernel clock (the clocks' own offset, changed by clock_settime). */
extern int64_t __libc_vq_rt_clock_offset;

/* Absolute deadlines are realtime (the POSIX default, and what poll and select build), so
   the realtime offset comes off; a deadline already past, however long ago, is 0 (it times
   out at once) and one beyond the kernel's range is the largest. */
uint64_t __pthread_deadline_us(const struct timespec *abstime) {
  __int128 us = (__int128)abstime->tv_sec * 1000000 + (int64_t)abstime->tv_nsec / 1000;
  us -= __atomic_load_n(&__libc_vq_rt_clock_offset, __ATOMIC_RELAXED);
  if (&__libc_vq_kclock_offset) us -= __libc_vq_kclock_offset;
  if (us <= 0) return 0;
  if (us > INT64_MAX) return INT64_MAX;
  return (uint64_t)us;
}

void __pthread_suspend(pthread_descr self) { vq_sem_down(self->p_sem, vq_utcb_wrap()); }

int __pthread_timedsuspend(pthread_descr self, const struct timespec *abstime) {
  long r = vq_sem_down_until(self->p_sem, __pthread_deadline_us(abstime), vq_utcb_wrap());
  return r == VQ_ERR_IPC_BASE - VQ_IPC_RCVTIMEOUT ? 0 : 1;
}

void __pthread_restart(pthread_descr th) { vq_irq_trigger(th->p_sem); }

/* ---- Fast lock ---------------------------------------------------------------------- */

static inline int cas_status(struct _pthread_fastlock *lock, long expected, long desired) {
  return __atomic_compare_exchange_n(&lock->__status, &expected, desired, 0, __ATOMIC_ACQ_REL,
                                     __ATOMIC_RELAXED);
}

static inline long load_status(struct _pthread_fastlock *lock) {
  return __atomic_load_n(&lock->__status, __ATOMIC_ACQUIRE);
}

static inline pthread_descr lock_next_of(pthread_descr th) {
  return __atomic_load_n(&th->p_lock_next, __ATOMIC_ACQUIRE);
}

int __pthread_lock(struct _pthread_fastlock *lock, pthread_descr self) {
  if (load_status(lock) == 0 && cas_status(lock, 0, 1)) return 0;

  if (__pthread_smp_kernel) {
    int estimate = lock->__spinlock;
    int limit = 2 * estimate + 10;
    if (limit > 100) limit = 100;
    int count;
    for (count = 0; count < limit; count++) {
      long status = load_status(lock);
      if ((status & 1) == 0 && cas_status(lock, status, status | 1)) {
        if (count > 0) lock->__spinlock = estimate + (count - estimate) / 8;
        return 0;
      }
    }
    lock->__spinlock = estimate + (count - estimate) / 8;
  }

  int foreign_wakeups = 0;
  for (;;) {
    long status;
    int seized;
    do {
      status = load_status(lock);
      if ((status & 1) == 0) {
        seized = 1;
        if (cas_status(lock, status, status | 1)) break;
      } else {
        seized = 0;
        if (!self) self = thread_self();
        self->p_lock_next = (pthread_descr)status;
        if (cas_status(lock, status, (long)self | 1)) break;
      }
    } while (1);
    if (seized) break;

    /* Queued: a wake-up with p_lock_next still set was meant for another wait. */
    for (;;) {
      __pthread_suspend(self);
      if (lock_next_of(self) == NULL) break;
      foreign_wakeups++;
    }
  }
  while (foreign_wakeups-- > 0) __pthread_restart(self);
  return 0;
}

int __pthread_unlock(struct _pthread_fastlock *lock) {
  for (;;) {
    long status = load_status(lock);
    if (status == 0 || status == 1) {
      if (cas_status(lock, status, 0)) return 0;
      continue;
    }

    /* Choose the waiter with the highest priority; the earliest arrival among equals (the
       chain runs from the newest waiter to the oldest). */
    pthread_descr *pp = (pthread_descr *)&lock->__status;
    pthread_descr th = (pthread_descr)(status & ~1L);
    pthread_descr *max_pp = pp;
    pthread_descr max_th = th;
    int max_prio = th->p_prio;
    for (;;) {
      pp = &th->p_lock_next;
      th = *pp;
      if (th == NULL || th == (pthread_descr)1) break;
      th = (pthread_descr)((long)th & ~1L);
      if (th->p_prio >= max_prio) {
        max_pp = pp;
        max_th = th;
        max_prio = th->p_prio;
      }
    }

    if (max_pp == (pthread_descr *)&lock->__status) {
      /* The chosen waiter is the head: its successor becomes the status, lock free. */
      if (!cas_status(lock, status, (long)max_th->p_lock_next & ~1L)) continue;
    } else {
      *max_pp = max_th->p_lock_next;
      do {
        status = load_status(lock);
      } while (!cas_status(lock, status, status & ~1L));
    }
    __atomic_store_n(&max_th->p_lock_next, NULL, __ATOMIC_RELEASE);
    __pthread_restart(max_th);
    return 0;
  }
}

/* ---- Alternate lock ------------------------------------------------------------------ */

struct wait_node {
  struct wait_node *next; /* the previous status: the chain ends in 1 */
  pthread_descr thr;
  int abandoned;
};

static struct wait_node *wait_node_free_list;
static int wait_node_free_list_lock;

static void pool_lock(void) {
  int tries = 0;
  while (__atomic_exchange_n(&wait_node_free_list_lock, 1, __ATOMIC_ACQUIRE) != 0) {
    if (++tries < 50) {
      sched_yield();
    } else {
      struct timespec ts = {0, 2000001};
      nanosleep(&ts, NULL);
      tries = 0;
    }
  }
}

static void pool_unlock(void) { __atomic_store_n(&wait_node_free_list_lock, 0, __ATOMIC_RELEASE); }

static struct wait_node *wait_node_alloc(void) {
  struct wait_node *n;
  pool_lock();
  n = wait_node_free_list;
  if (n) wait_node_free_list = n->next;
  pool_unlock();
  if (!n) n = malloc(sizeof *n);
  return n;
}

static void wait_node_free(struct wait_node *n) {
  pool_lock();
  n->next = wait_node_free_list;
  wait_node_free_list = n;
  pool_unlock();
}

/* Pushes `node` for the calling thread; returns the old status (0: the lock is now ours). */
static long alt_push(struct _pthread_fastlock *lock, pthread_descr *self, struct wait_node *node) {
  long old, desired;
  do {
    old = load_status(lock);
    if (old == 0) {
      desired = 1;
    } else {
      if (!*self) *self = thread_self();
      node->thr = *self;
      desired = (long)node;
    }
    node->abandoned = 0;
    node->next = (struct wait_node *)old;
  } while (!cas_status(lock, old, desired));
  return old;
}

void __pthread_alt_lock(struct _pthread_fastlock *lock, pthread_descr self) {
  struct wait_node node;
  if (alt_push(lock, &self, &node) != 0) __pthread_suspend(self); /* handed over */
}

int __pthread_alt_timedlock(struct _pthread_fastlock *lock, pthread_descr self,
                            const struct timespec *abstime) {
  struct wait_node *node = wait_node_alloc();
  if (!node) {
    __pthread_alt_lock(lock, self);
    return 1;
  }
  if (alt_push(lock, &self, node) == 0) {
    wait_node_free(node);
    return 1;
  }
  if (__pthread_timedsuspend(self, abstime)) {
    wait_node_free(node);
    return 1;
  }
  if (__atomic_exchange_n(&node->abandoned, 1, __ATOMIC_ACQ_REL) == 0) {
    return 0; /* timed out; the node stays queued, abandoned, until the next release */
  }
  /* A releaser chose this node at the same moment: absorb its restart. */
  __pthread_suspend(self);
  wait_node_free(node);
  return 1;
}

void __pthread_alt_unlock(struct _pthread_fastlock *lock) {
  for (;;) {
  again:;
    long status = load_status(lock);
    if (status == 0 || status == 1) {
      if (cas_status(lock, status, 0)) return;
      continue;
    }

    /* Drop abandoned nodes; choose the highest priority, the earliest among equals. */
    struct wait_node **pp = (struct wait_node **)&lock->__status;
    struct wait_node *p = (struct wait_node *)status;
    struct wait_node **max_pp = NULL;
    struct wait_node *max_node = NULL;
    int max_prio = INT32_MIN;
    while (p != (struct wait_node *)1) {
      if (p->abandoned) {
        struct wait_node *next = p->next;
        if (pp == (struct wait_node **)&lock->__status) {
          /* New nodes arrived in front: start again from the new head. */
          if (!cas_status(lock, (long)p, (long)next)) goto again;
        } else {
          *pp = next;
        }
        wait_node_free(p);
        p = next;
      } else {
        if (p->thr->p_prio >= max_prio) {
          max_pp = pp;
          max_node = p;
          max_prio = p->thr->p_prio;
        }
        pp = &p->next;
        p = *pp;
      }
    }
    if (max_node == NULL) continue;

    if (__atomic_exchange_n(&max_node->abandoned, 1, __ATOMIC_ACQ_REL) != 0) continue;

    if (max_pp == (struct wait_node **)&lock->__status) {
      if (!cas_status(lock, (long)max_node, (long)max_node->next)) {
        /* Nodes were pushed in front: find the predecessor from the current head. */
        struct wait_node *q = (struct wait_node *)load_status(lock);
        while (q->next != max_node) q = q->next;
        q->next = max_node->next;
      }
    } else {
      *max_pp = max_node->next;
    }
    __pthread_restart(max_node->thr);
    return;
  }
}

/* ---- POSIX spin locks ---------------------------------------------------------------- */

int pthread_spin_init(pthread_spinlock_t *lock, int pshared) {
  (void)pshared;
  *lock = 0;
  return 0;
}

int pthread_spin_destroy(pthread_spinlock_t *lock) {
  (void)lock;
  return 0;
}

/* Busy waiting alone never ends when the holder runs at a lower priority on the same CPU:
   after a while of reading the word the waiter yields, and after 50 yields it sleeps for a
   moment, which lets any holder run. */
int pthread_spin_lock(pthread_spinlock_t *lock) {
  int spins = 0, yields = 0;
  while (__atomic_exchange_n(lock, 1, __ATOMIC_ACQUIRE) != 0) {
    while (__atomic_load_n(lock, __ATOMIC_RELAXED) != 0) {
      if (++spins < 1000) continue;
      spins = 0;
      if (++yields < 50) {
        sched_yield();
      } else {
        struct timespec ts = {0, 2000001};
        nanosleep(&ts, NULL);
        yields = 0;
      }
    }
  }
  return 0;
}

int pthread_spin_trylock(pthread_spinlock_t *lock) {
  return __atomic_exchange_n(lock, 1, __ATOMIC_ACQUIRE) != 0 ? EBUSY : 0;
}

int pthread_spin_unlock(pthread_spinlock_t *lock) {
  __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
  return 0;
}

PT_ALIAS(pthread_spin_init, __pthread_spin_init)
PT_ALIAS(pthread_spin_destroy, __pthread_spin_destroy)
PT_ALIAS(pthread_spin_lock, __pthread_spin_lock)
PT_ALIAS(pthread_spin_trylock, __pthread_spin_trylock)
PT_ALIAS(pthread_spin_unlock, __pthread_spin_unlock)
