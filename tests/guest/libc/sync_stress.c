/* Stress runs of the synchronisation objects across threads, with invariants checked during
 * the run and at its end. argv[1] names the object run, argv[2] the schedule: "rr" (every
 * thread at the initial thread's priority, sharing the CPU round-robin) or "prio" (three
 * priorities; a thread woken at a higher one preempts at once). Threads sleep briefly now
 * and then, so that lower-priority threads get in and are preempted in the middle of their
 * critical sections.
 *
 * The program prints one line of counts (the same counts in every run: the virtual clock
 * makes the schedule deterministic) and "<run> ok", or the failed checks and exits 1.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "case_check.h"
#include "case_support.h"

enum { THREADS = 6, OPS = 300 };

static int prio_mode;

static void work(int n) {
  for (volatile int i = 0; i < n; i++) {
  }
}

/* Every few operations a thread sleeps a little, each thread at its own times. */
static void pace(int thread, int op) {
  if ((op + thread) % 8 == 7) sleep_us(15 + 7 * thread);
}

static int add(int *p, int v) { return __atomic_add_fetch(p, v, __ATOMIC_SEQ_CST); }
static int get(int *p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }

static int priority_of(long index) { return prio_mode ? 2 + (int)(index / 2 % 3) : 2; }

/* Each thread first checks that it runs at the priority of its schedule. */
static void *(*thread_fn)(void *);
static void *thread_start(void *arg) {
  int policy = -1;
  struct sched_param p = {-1};
  CHECK_EQ(pthread_getschedparam(pthread_self(), &policy, &p), 0);
  CHECK_EQ(p.sched_priority, priority_of((long)arg));
  return thread_fn(arg);
}

/* Starts THREADS threads running fn(index) and joins them all. */
static void run_threads(void *(*fn)(void *)) {
  pthread_t th[THREADS];
  thread_fn = fn;
  for (long i = 0; i < THREADS; i++) {
    pthread_attr_t a;
    pthread_attr_init(&a);
    if (prio_mode) {
      struct sched_param p = {.sched_priority = priority_of(i)};
      CHECK_EQ(pthread_attr_setinheritsched(&a, PTHREAD_EXPLICIT_SCHED), 0);
      CHECK_EQ(pthread_attr_setschedpolicy(&a, 6), 0); /* kernel priorities */
      CHECK_EQ(pthread_attr_setschedparam(&a, &p), 0);
    }
    CHECK_EQ(pthread_create(&th[i], &a, thread_start, (void *)i), 0);
    pthread_attr_destroy(&a);
  }
  for (int i = 0; i < THREADS; i++) CHECK_EQ(pthread_join(th[i], NULL), 0);
}

/* ---- read-write lock: readers never see a writer's half update ------------------------- */

enum { WORDS = 32 };
static pthread_rwlock_t rw;
static unsigned data[WORDS];
static unsigned version;
static int readers_in, writers_in;
static int torn_reads, overlaps, reads, writes, busy, timeouts, taken;

static void read_side(void) {
  add(&readers_in, 1);
  if (get(&writers_in) != 0) add(&overlaps, 1);
  unsigned first = __atomic_load_n(&data[0], __ATOMIC_RELAXED);
  for (int k = 1; k < WORDS; k++) {
    work(20);
    if (__atomic_load_n(&data[k], __ATOMIC_RELAXED) != first) {
      add(&torn_reads, 1);
      break;
    }
  }
  add(&reads, 1);
  add(&readers_in, -1);
}

static void write_side(void) {
  if (add(&writers_in, 1) != 1 || get(&readers_in) != 0) add(&overlaps, 1);
  unsigned v = ++version;
  for (int k = 0; k < WORDS; k++) {
    __atomic_store_n(&data[k], v, __ATOMIC_RELAXED);
    work(20);
  }
  add(&writes, 1);
  add(&writers_in, -1);
}

/* One acquisition of the variant chosen by the operation number: plain, try, timed with a
   short deadline, timed with a long one; 0 when the lock was taken. */
static int take(int write, int op) {
  struct timespec at;
  int r;
  switch (op % 4) {
  case 0:
    r = write ? pthread_rwlock_wrlock(&rw) : pthread_rwlock_rdlock(&rw);
    break;
  case 1:
    r = write ? pthread_rwlock_trywrlock(&rw) : pthread_rwlock_tryrdlock(&rw);
    if (r == EBUSY) {
      add(&busy, 1);
      return r;
    }
    break;
  case 2:
    at = deadline_in(40);
    r = write ? pthread_rwlock_timedwrlock(&rw, &at) : pthread_rwlock_timedrdlock(&rw, &at);
    if (r == ETIMEDOUT) {
      add(&timeouts, 1);
      return r;
    }
    break;
  default:
    at = deadline_in(1000000);
    r = write ? pthread_rwlock_timedwrlock(&rw, &at) : pthread_rwlock_timedrdlock(&rw, &at);
    break;
  }
  CHECK_EQ(r, 0);
  return r;
}

static void *rwlock_thread(void *arg) {
  int self = (int)(long)arg;
  int write = self % 3 == 0;
  for (int op = 0; op < OPS; op++) {
    if (take(write, op + self) == 0) {
      add(&taken, 1);
      if (write) {
        write_side();
      } else {
        read_side();
        /* A reader takes the lock a second time inside its hold now and then: on a lock
           that prefers writers and tracks readers this passes waiting writers. */
        if (op % 5 == 0 && rw.__rw_kind != PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP) {
          CHECK_EQ(pthread_rwlock_rdlock(&rw), 0);
          read_side();
          CHECK_EQ(pthread_rwlock_unlock(&rw), 0);
        }
      }
      CHECK_EQ(pthread_rwlock_unlock(&rw), 0);
    }
    pace(self, op);
  }
  return NULL;
}

static void run_rwlock(int kind) {
  pthread_rwlockattr_t a;
  pthread_rwlockattr_init(&a);
  pthread_rwlockattr_setkind_np(&a, kind);
  CHECK_EQ(pthread_rwlock_init(&rw, &a), 0);
  run_threads(rwlock_thread);
  CHECK_EQ(torn_reads, 0);
  CHECK_EQ(overlaps, 0);
  CHECK_EQ(writes, (int)version);
  for (int k = 0; k < WORDS; k++) CHECK_EQ(data[k], version);
  /* Every operation took the lock or was refused, once. */
  CHECK_EQ(taken + busy + timeouts, THREADS * OPS);
  CHECK_EQ(rw.__rw_readers, 0);
  CHECK(rw.__rw_writer == NULL);
  CHECK(rw.__rw_read_waiting == NULL && rw.__rw_write_waiting == NULL);
  CHECK_EQ(pthread_rwlock_destroy(&rw), 0);
  printf("rwlock kind %d: reads %d writes %d busy %d timeouts %d\n", kind, reads, writes, busy,
         timeouts);
}

/* ---- semaphore as a pool of units: never more holders than units ------------------------ */

enum { UNITS = 2 };
static sem_t sem;
static int inside, most_inside, sem_overruns, sem_takes, sem_busy, sem_timeouts;

static void *pool_thread(void *arg) {
  int self = (int)(long)arg;
  for (int op = 0; op < OPS; op++) {
    struct timespec at;
    int r;
    switch (op % 3) {
    case 0:
      r = sem_wait(&sem);
      break;
    case 1:
      r = sem_trywait(&sem);
      if (r < 0) CHECK_EQ(errno, EAGAIN);
      if (r < 0) add(&sem_busy, 1);
      break;
    default:
      at = deadline_in(30);
      r = sem_timedwait(&sem, &at);
      if (r < 0) CHECK_EQ(errno, ETIMEDOUT);
      if (r < 0) add(&sem_timeouts, 1);
      break;
    }
    if (r == 0) {
      add(&sem_takes, 1);
      int n = add(&inside, 1);
      if (n > UNITS) add(&sem_overruns, 1);
      if (n > get(&most_inside)) __atomic_store_n(&most_inside, n, __ATOMIC_SEQ_CST);
      work(400);
      add(&inside, -1);
      CHECK_EQ(sem_post(&sem), 0);
    }
    pace(self, op);
  }
  return NULL;
}

static void run_sem_pool(void) {
  CHECK_EQ(sem_init(&sem, 0, UNITS), 0);
  run_threads(pool_thread);
  CHECK_EQ(sem_overruns, 0);
  CHECK_EQ(most_inside, UNITS);
  CHECK_EQ(sem_takes + sem_busy + sem_timeouts, THREADS * OPS);
  int v = -1;
  CHECK_EQ(sem_getvalue(&sem, &v), 0);
  CHECK_EQ(v, UNITS);
  CHECK_EQ(sem_destroy(&sem), 0);
  printf("sem pool: takes %d busy %d timeouts %d\n", sem_takes, sem_busy, sem_timeouts);
}

/* ---- semaphore between producers and consumers: every item consumed once --------------- */

enum { PRODUCERS = 2, ITEMS = 3 * OPS };
static int queue[PRODUCERS * ITEMS];
static int produced, consumed, consumed_sum, early_takes;
static pthread_mutex_t queue_lock = PTHREAD_MUTEX_INITIALIZER;

/* Threads 0 and 1 produce ITEMS items each; the other four consume ITEMS / 2 each. */
static void *pc_thread(void *arg) {
  int self = (int)(long)arg;
  if (self < PRODUCERS) {
    for (int i = 0; i < ITEMS; i++) {
      pthread_mutex_lock(&queue_lock);
      queue[produced] = self * ITEMS + i + 1;
      add(&produced, 1);
      pthread_mutex_unlock(&queue_lock);
      CHECK_EQ(sem_post(&sem), 0);
      pace(self, i);
    }
    return NULL;
  }
  for (int i = 0; i < PRODUCERS * ITEMS / (THREADS - PRODUCERS); i++) {
    if (i % 2) {
      CHECK_EQ(sem_wait(&sem), 0);
    } else {
      for (;;) {
        struct timespec at = deadline_in(25);
        if (sem_timedwait(&sem, &at) == 0) break;
        CHECK_EQ(errno, ETIMEDOUT);
        add(&sem_timeouts, 1);
      }
    }
    pthread_mutex_lock(&queue_lock);
    if (consumed >= produced) add(&early_takes, 1);
    consumed_sum += queue[consumed++];
    pthread_mutex_unlock(&queue_lock);
    work(300);
  }
  return NULL;
}

static void run_sem_pc(void) {
  CHECK_EQ(sem_init(&sem, 0, 0), 0);
  run_threads(pc_thread);
  CHECK_EQ(early_takes, 0);
  CHECK_EQ(produced, PRODUCERS * ITEMS);
  CHECK_EQ(consumed, PRODUCERS * ITEMS);
  int n = PRODUCERS * ITEMS;
  CHECK_EQ(consumed_sum, n * (n + 1) / 2);
  int v = -1;
  CHECK_EQ(sem_getvalue(&sem, &v), 0);
  CHECK_EQ(v, 0);
  CHECK(sem.__sem_waiting == NULL);
  CHECK_EQ(sem_destroy(&sem), 0);
  printf("sem producers: items %d timeouts %d\n", consumed, sem_timeouts);
}

/* ---- barrier: in every round all arrive before any leaves, one serial thread ------------ */

enum { ROUNDS = OPS / 2 };
static pthread_barrier_t barrier;
static int arrived[ROUNDS], serial[ROUNDS], left_early;

static void *barrier_thread(void *arg) {
  int self = (int)(long)arg;
  for (int r = 0; r < ROUNDS; r++) {
    work(100 * ((self * 7 + r * 3) % 11));
    if (r % 4 == self % 4) sleep_us(5 + self);
    add(&arrived[r], 1);
    int w = pthread_barrier_wait(&barrier);
    if (w == PTHREAD_BARRIER_SERIAL_THREAD)
      add(&serial[r], 1);
    else
      CHECK_EQ(w, 0);
    if (get(&arrived[r]) != THREADS) add(&left_early, 1);
  }
  return NULL;
}

static void run_barrier(void) {
  CHECK_EQ(pthread_barrier_init(&barrier, NULL, THREADS), 0);
  run_threads(barrier_thread);
  CHECK_EQ(left_early, 0);
  int serials = 0;
  for (int r = 0; r < ROUNDS; r++) {
    CHECK_EQ(arrived[r], THREADS);
    CHECK_EQ(serial[r], 1);
    serials += serial[r];
  }
  CHECK_EQ(barrier.__ba_present, 0);
  CHECK_EQ(pthread_barrier_destroy(&barrier), 0);
  printf("barrier: rounds %d serial %d\n", ROUNDS, serials);
}

/* ---- spin lock: no increment lost ------------------------------------------------------- */

static pthread_spinlock_t spin;
static int spin_count, spin_overlaps, spin_holders, spin_busy;

static void *spin_thread(void *arg) {
  int self = (int)(long)arg;
  for (int op = 0; op < OPS; op++) {
    if (op % 2) {
      CHECK_EQ(pthread_spin_lock(&spin), 0);
    } else {
      /* Under priorities a pure busy wait would starve a lower-priority holder. */
      while (pthread_spin_trylock(&spin) == EBUSY)
        if (add(&spin_busy, 1) % 64 == 0 && prio_mode) sleep_us(5);
    }
    if (add(&spin_holders, 1) != 1) add(&spin_overlaps, 1);
    int c = spin_count;
    work(300);
    spin_count = c + 1;
    add(&spin_holders, -1);
    CHECK_EQ(pthread_spin_unlock(&spin), 0);
    pace(self, op);
  }
  return NULL;
}

static void run_spin(void) {
  CHECK_EQ(pthread_spin_init(&spin, PTHREAD_PROCESS_PRIVATE), 0);
  run_threads(spin_thread);
  CHECK_EQ(spin_overlaps, 0);
  CHECK_EQ(spin_count, THREADS * OPS);
  CHECK_EQ(spin, 0);
  CHECK(spin_busy > 0); /* the lock was contended */
  CHECK_EQ(pthread_spin_destroy(&spin), 0);
  printf("spin: count %d\n", spin_count);
}

static void run_rwlock0(void) { run_rwlock(PTHREAD_RWLOCK_PREFER_READER_NP); }
static void run_rwlock1(void) { run_rwlock(PTHREAD_RWLOCK_PREFER_WRITER_NP); }
static void run_rwlock2(void) { run_rwlock(PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP); }

static const struct test_case runs[] = {
    {"rwlock_readers", run_rwlock0}, {"rwlock_writers", run_rwlock1},
    {"rwlock_writers_untracked", run_rwlock2}, {"sem_pool", run_sem_pool},
    {"sem_producers", run_sem_pc}, {"barrier", run_barrier}, {"spin", run_spin},
};

int main(int argc, char **argv) {
  if (argc < 3 || (strcmp(argv[2], "rr") && strcmp(argv[2], "prio"))) {
    printf("usage: sync_stress RUN rr|prio\n");
    return 2;
  }
  prio_mode = strcmp(argv[2], "prio") == 0;
  return run_named_case(argc, argv, "sync_stress", runs, sizeof runs / sizeof runs[0]);
}
