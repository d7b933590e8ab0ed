/* Read-write locks of three kinds: 0 prefers readers; 1 prefers writers and tracks the read
 * locks each thread holds, so that a thread holding a read lock may take another one while
 * writers wait; 2 prefers writers without tracking. Waiters queue by priority on the reader
 * or the writer queue and are woken after the lock's fast lock is released; a woken waiter
 * competes again. The timed functions are cancellation points.
 */
#include "internals.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

_Static_assert(sizeof(pthread_rwlock_t) == 56, "pthread_rwlock_t size");
_Static_assert(offsetof(pthread_rwlock_t, __rw_lock) == 0, "pthread_rwlock_t layout");
_Static_assert(offsetof(pthread_rwlock_t, __rw_readers) == 16, "pthread_rwlock_t layout");
_Static_assert(offsetof(pthread_rwlock_t, __rw_writer) == 24, "pthread_rwlock_t layout");
_Static_assert(offsetof(pthread_rwlock_t, __rw_read_waiting) == 32, "pthread_rwlock_t layout");
_Static_assert(offsetof(pthread_rwlock_t, __rw_write_waiting) == 40, "pthread_rwlock_t layout");
_Static_assert(offsetof(pthread_rwlock_t, __rw_kind) == 48, "pthread_rwlock_t layout");
_Static_assert(offsetof(pthread_rwlock_t, __rw_pshared) == 52, "pthread_rwlock_t layout");
_Static_assert(sizeof(pthread_rwlockattr_t) == 8, "pthread_rwlockattr_t size");

/* ---- Read locks a thread holds on kind-1 locks ------------------------------------- */

/* One node per lock, in the thread's p_rdlock_held list; spare nodes in p_rdlock_spare. */
struct rdlock_node {
  struct rdlock_node *next;
  pthread_rwlock_t *rwlock;
  int count;
};
_Static_assert(sizeof(struct rdlock_node) == 24, "read-lock tracking node");

static struct rdlock_node *held_node(pthread_descr self, pthread_rwlock_t *rw) {
  for (struct rdlock_node *n = self->p_rdlock_held; n; n = n->next)
    if (n->rwlock == rw) return n;
  return NULL;
}

static struct rdlock_node *add_node(pthread_descr self, pthread_rwlock_t *rw) {
  struct rdlock_node *n = self->p_rdlock_spare;
  if (n)
    self->p_rdlock_spare = n->next;
  else if (!(n = malloc(sizeof *n)))
    return NULL;
  n->rwlock = rw;
  n->count = 1;
  n->next = self->p_rdlock_held;
  self->p_rdlock_held = n;
  return n;
}

static void recycle_node(pthread_descr self, struct rdlock_node *n) {
  for (struct rdlock_node **pp = (struct rdlock_node **)&self->p_rdlock_held; *pp;
       pp = &(*pp)->next) {
    if (*pp == n) {
      *pp = n->next;
      n->next = self->p_rdlock_spare;
      self->p_rdlock_spare = n;
      return;
    }
  }
}

/* What a read-lock attempt knows about the caller's holds before it competes. */
struct read_hold {
  struct rdlock_node *node; /* this lock's node: found, or added with count 1 */
  int held_already;         /* the caller holds a read lock on it already */
  int no_node;              /* no node could be had: the hold goes uncounted by lock */
};

static void look_up_hold(pthread_descr self, pthread_rwlock_t *rw, struct read_hold *h) {
  h->node = NULL;
  h->held_already = 0;
  h->no_node = 0;
  if (rw->__rw_kind != PTHREAD_RWLOCK_PREFER_WRITER_NP) return;
  h->node = held_node(self, rw);
  if (h->node || self->p_rdlock_untracked > 0) {
    h->held_already = 1;
  } else if (!(h->node = add_node(self, rw))) {
    h->no_node = 1;
  }
}

/* The attempt succeeded: count the new hold. */
static void count_hold(pthread_descr self, struct read_hold *h) {
  if (!h->held_already && !h->no_node) return; /* the new node already counts it */
  if (h->node)
    h->node->count++;
  else
    self->p_rdlock_untracked++;
}

/* The attempt failed: forget the node it added. */
static void drop_hold(pthread_descr self, struct read_hold *h) {
  if (h->node && !h->held_already) recycle_node(self, h->node);
}

/* A read unlock on a kind-1 lock. */
static void uncount_hold(pthread_descr self, pthread_rwlock_t *rw) {
  struct rdlock_node *n = held_node(self, rw);
  if (n) {
    if (--n->count == 0) recycle_node(self, n);
  } else if (self->p_rdlock_untracked > 0) {
    self->p_rdlock_untracked--;
  }
}

/* ---- The lock itself --------------------------------------------------------------- */

static int can_read(pthread_rwlock_t *rw, int held_already) {
  return rw->__rw_writer == NULL &&
         (rw->__rw_kind == PTHREAD_RWLOCK_PREFER_READER_NP || rw->__rw_write_waiting == NULL ||
          held_already);
}

static int can_write(pthread_rwlock_t *rw) {
  return rw->__rw_readers == 0 && rw->__rw_writer == NULL;
}

static void restart_all(pthread_descr th) {
  while (th) {
    pthread_descr next = th->p_wait_next;
    th->p_wait_next = NULL;
    __pthread_restart(th);
    th = next;
  }
}

/* With the fast lock held: when no writer holds or awaits the lock, the readers queued
   behind writers that have gone may proceed; the detached queue is returned for waking. */
static pthread_descr release_stranded_readers(pthread_rwlock_t *rw) {
  if (rw->__rw_writer || rw->__rw_write_waiting) return NULL;
  pthread_descr readers = rw->__rw_read_waiting;
  rw->__rw_read_waiting = NULL;
  return readers;
}

/* Takes a cancelled waiter off whichever queue holds it; 1 if it was still queued. */
static int rwlock_extricate(void *obj, pthread_descr th) {
  pthread_rwlock_t *rw = obj;
  pt_lock(&rw->__rw_lock, NULL);
  pthread_descr readers = NULL;
  int removed = pt_remove_from_queue(&rw->__rw_read_waiting, th);
  if (!removed && pt_remove_from_queue(&rw->__rw_write_waiting, th)) {
    removed = 1;
    readers = release_stranded_readers(rw);
  }
  pt_unlock(&rw->__rw_lock);
  restart_all(readers);
  return removed;
}

static int is_queued(pthread_descr q, pthread_descr th) {
  for (; q; q = q->p_wait_next)
    if (q == th) return 1;
  return 0;
}

static int cancel_woke(pthread_descr self) {
  return self->p_cancel_woken && self->p_cancel_state == PTHREAD_CANCEL_ENABLE;
}

enum { FOR_READ, FOR_WRITE };

/* One acquisition for reading or writing: `abstime` null waits without a deadline and is no
   cancellation point. Returns 0, EBUSY (try), EDEADLK, EAGAIN or ETIMEDOUT; a cancelled
   timed wait ends the thread. */
static int acquire(pthread_rwlock_t *rw, int mode, int try, const struct timespec *abstime,
                   char *frame) {
  pthread_descr self = thread_self();
  struct read_hold hold = {NULL, 0, 0};
  if (mode == FOR_READ) look_up_hold(self, rw, &hold);
  pthread_descr *queue = mode == FOR_READ ? &rw->__rw_read_waiting : &rw->__rw_write_waiting;
  pthread_extricate_if extr = {rw, rwlock_extricate};
  int registered = 0;
  int foreign_wakeups = 0;
  int result = 0;

  pt_lock(&rw->__rw_lock, self);
  for (;;) {
    if (mode == FOR_READ ? can_read(rw, hold.held_already) : can_write(rw)) {
      if (mode == FOR_WRITE) {
        rw->__rw_writer = self;
        break;
      }
      if (rw->__rw_readers == INT_MAX) {
        result = EAGAIN;
        break;
      }
      rw->__rw_readers++;
      break;
    }
    if (try) {
      result = EBUSY;
      break;
    }
    if (rw->__rw_writer == self) { /* waiting would wait for ever */
      result = EDEADLK;
      break;
    }
    if (abstime && !registered && self->p_cancel_state == PTHREAD_CANCEL_ENABLE) {
      /* The handle lock comes before the object's lock (a canceller takes them in that
         order): register outside, then test again. */
      pt_unlock(&rw->__rw_lock);
      pt_set_extricate(self, &extr);
      registered = 1;
      pt_lock(&rw->__rw_lock, self);
      continue;
    }
    if (abstime && pt_cancel_now(self)) {
      pt_unlock(&rw->__rw_lock);
      pt_set_extricate(self, NULL);
      drop_hold(self, &hold);
      __pthread_do_exit(PTHREAD_CANCELED, frame);
    }
    pt_enqueue(queue, self);
    pt_unlock(&rw->__rw_lock);

    /* Wait until an unlock (or a cancellation) has taken the caller off its queue. */
    for (;;) {
      if (!abstime) {
        __pthread_suspend(self);
      } else if (!__pthread_timedsuspend(self, abstime)) {
        pt_lock(&rw->__rw_lock, self);
        if (pt_remove_from_queue(queue, self)) {
          pthread_descr readers = mode == FOR_WRITE ? release_stranded_readers(rw) : NULL;
          pt_unlock(&rw->__rw_lock);
          restart_all(readers);
          result = ETIMEDOUT;
          goto out;
        }
        pt_unlock(&rw->__rw_lock);
        /* Taken off the queue meanwhile: absorb that restart. */
        __pthread_suspend(self);
      }
      if (abstime && cancel_woke(self)) {
        self->p_cancel_woken = 0;
        pt_set_extricate(self, NULL);
        drop_hold(self, &hold);
        __pthread_do_exit(PTHREAD_CANCELED, frame);
      }
      pt_lock(&rw->__rw_lock, self);
      if (!is_queued(*queue, self)) break; /* compete again, lock held */
      pt_unlock(&rw->__rw_lock);
      foreign_wakeups++;
    }
  }
  pt_unlock(&rw->__rw_lock);
out:
  if (registered) pt_set_extricate(self, NULL);
  if (mode == FOR_READ) {
    if (result == 0)
      count_hold(self, &hold);
    else
      drop_hold(self, &hold);
  }
  while (foreign_wakeups-- > 0) __pthread_restart(self);
  return result;
}

static int valid_abstime(const struct timespec *abstime) {
  return (unsigned long)abstime->tv_nsec <= 999999999UL;
}

int pthread_rwlock_init(pthread_rwlock_t *rw, const pthread_rwlockattr_t *attr) {
  rw->__rw_lock.__status = 0;
  rw->__rw_lock.__spinlock = 0;
  rw->__rw_readers = 0;
  rw->__rw_writer = NULL;
  rw->__rw_read_waiting = NULL;
  rw->__rw_write_waiting = NULL;
  /* Without attributes the lock prefers writers; a default attribute object prefers
     readers. */
  rw->__rw_kind = attr ? attr->__lockkind : PTHREAD_RWLOCK_PREFER_WRITER_NP;
  rw->__rw_pshared = attr ? attr->__pshared : PTHREAD_PROCESS_PRIVATE;
  return 0;
}

int pthread_rwlock_destroy(pthread_rwlock_t *rw) {
  pt_lock(&rw->__rw_lock, NULL);
  int busy = rw->__rw_readers > 0 || rw->__rw_writer != NULL;
  pt_unlock(&rw->__rw_lock);
  return busy ? EBUSY : 0;
}

int pthread_rwlock_rdlock(pthread_rwlock_t *rw) {
  return acquire(rw, FOR_READ, 0, NULL, PT_CURRENT_FRAME);
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t *rw) {
  return acquire(rw, FOR_READ, 1, NULL, PT_CURRENT_FRAME);
}

int pthread_rwlock_timedrdlock(pthread_rwlock_t *rw, const struct timespec *abstime) {
  if (!valid_abstime(abstime)) return EINVAL;
  return acquire(rw, FOR_READ, 0, abstime, PT_CURRENT_FRAME);
}

int pthread_rwlock_wrlock(pthread_rwlock_t *rw) {
  return acquire(rw, FOR_WRITE, 0, NULL, PT_CURRENT_FRAME);
}

int pthread_rwlock_trywrlock(pthread_rwlock_t *rw) {
  return acquire(rw, FOR_WRITE, 1, NULL, PT_CURRENT_FRAME);
}

int pthread_rwlock_timedwrlock(pthread_rwlock_t *rw, const struct timespec *abstime) {
  if (!valid_abstime(abstime)) return EINVAL;
  return acquire(rw, FOR_WRITE, 0, abstime, PT_CURRENT_FRAME);
}

int pthread_rwlock_unlock(pthread_rwlock_t *rw) {
  pthread_descr self = thread_self();
  pthread_descr readers = NULL, writer = NULL;
  pt_lock(&rw->__rw_lock, self);
  if (rw->__rw_writer) {
    if (rw->__rw_writer != self) {
      pt_unlock(&rw->__rw_lock);
      return EPERM;
    }
    rw->__rw_writer = NULL;
    if ((rw->__rw_kind == PTHREAD_RWLOCK_PREFER_READER_NP && rw->__rw_read_waiting) ||
        rw->__rw_write_waiting == NULL) {
      readers = rw->__rw_read_waiting;
      rw->__rw_read_waiting = NULL;
    } else {
      writer = pt_dequeue(&rw->__rw_write_waiting);
    }
    pt_unlock(&rw->__rw_lock);
    restart_all(readers);
    if (writer) __pthread_restart(writer);
    return 0;
  }
  if (rw->__rw_readers > 0) {
    if (--rw->__rw_readers == 0) writer = pt_dequeue(&rw->__rw_write_waiting);
    pt_unlock(&rw->__rw_lock);
    if (writer) __pthread_restart(writer);
    if (rw->__rw_kind == PTHREAD_RWLOCK_PREFER_WRITER_NP) uncount_hold(self, rw);
    return 0;
  }
  pt_unlock(&rw->__rw_lock);
  return EPERM;
}

/* ---- Attributes --------------------------------------------------------------------- */

int pthread_rwlockattr_init(pthread_rwlockattr_t *attr) {
  attr->__lockkind = PTHREAD_RWLOCK_PREFER_READER_NP;
  attr->__pshared = PTHREAD_PROCESS_PRIVATE;
  return 0;
}

int pthread_rwlockattr_destroy(pthread_rwlockattr_t *attr) {
  (void)attr;
  return 0;
}

int pthread_rwlockattr_getpshared(const pthread_rwlockattr_t *attr, int *pshared) {
  *pshared = attr->__pshared;
  return 0;
}

int pthread_rwlockattr_setpshared(pthread_rwlockattr_t *attr, int pshared) {
  if (pshared == PTHREAD_PROCESS_SHARED) return ENOSYS;
  if (pshared != PTHREAD_PROCESS_PRIVATE) return EINVAL;
  attr->__pshared = pshared;
  return 0;
}

int pthread_rwlockattr_getkind_np(const pthread_rwlockattr_t *attr, int *pref) {
  *pref = attr->__lockkind;
  return 0;
}

int pthread_rwlockattr_setkind_np(pthread_rwlockattr_t *attr, int pref) {
  if ((unsigned)pref > PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP) return EINVAL;
  attr->__lockkind = pref;
  return 0;
}
