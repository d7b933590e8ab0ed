/* Semaphores, read-write locks and barriers in the initial thread: results and errors of
 * every call, the lock kinds, timed waits ending at their deadlines on the virtual clock.
 * Where a case needs another thread's hold or wait, it poses one in the object's fields.
 *
 * argv[1] names the case; the program prints "<case> ok" and exits 0, or prints the failed
 * check and exits 1.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "case_check.h"
/* A call of the errno convention: its result and errno. */
#define CHECK_ERRNO(call, err)  \
  do {                          \
    errno = 0;                  \
    CHECK_EQ((call), -1);       \
    CHECK_EQ(errno, (err));     \
  } while (0)

/* Absolute deadlines are realtime-clock times. */
static int64_t now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static struct timespec deadline_in(int64_t us) {
  int64_t at = now_us() + us;
  struct timespec ts = {at / 1000000, (at % 1000000) * 1000};
  return ts;
}

static int64_t us_of(const struct timespec *ts) {
  return (int64_t)ts->tv_sec * 1000000 + ts->tv_nsec / 1000;
}

/* The wait ended at its deadline, not before and not much later. */
#define CHECK_ENDED_AT(ts)                    \
  do {                                        \
    int64_t end_ = now_us();                  \
    CHECK(end_ >= us_of(&(ts)));              \
    CHECK(end_ < us_of(&(ts)) + 1000);        \
  } while (0)

static const struct timespec bad_nsec = {0, 1000000000};
static const struct timespec long_past = {-5, 0};

/* Another thread, as far as the objects can tell: a descriptor address that is not ours. */
static _pthread_descr const other_thread = (_pthread_descr)16;

/* ---- semaphores ---------------------------------------------------------------------- */

static void case_sem_basics(void) {
  sem_t s;
  int v = -1;
  CHECK_ERRNO(sem_init(&s, 0, (unsigned)SEM_VALUE_MAX + 1), EINVAL);
  CHECK_ERRNO(sem_init(&s, 1, 0), ENOSYS);
  CHECK_EQ(sem_init(&s, 0, SEM_VALUE_MAX), 0);
  CHECK_ERRNO(sem_post(&s), ERANGE);
  CHECK_EQ(sem_getvalue(&s, &v), 0);
  CHECK_EQ(v, SEM_VALUE_MAX);

  CHECK_EQ(sem_init(&s, 0, 2), 0);
  CHECK_EQ(sem_wait(&s), 0);
  CHECK_EQ(sem_trywait(&s), 0);
  CHECK_ERRNO(sem_trywait(&s), EAGAIN);
  CHECK_EQ(sem_getvalue(&s, &v), 0);
  CHECK_EQ(v, 0);
  for (int i = 0; i < 3; i++) CHECK_EQ(sem_post(&s), 0);
  CHECK_EQ(sem_getvalue(&s, &v), 0);
  CHECK_EQ(v, 3);
  /* A unit is taken without looking at the deadline. */
  CHECK_EQ(sem_timedwait(&s, &bad_nsec), 0);
  CHECK_EQ(sem_timedwait(&s, &long_past), 0);
  CHECK_EQ(sem_destroy(&s), 0);

  /* Destroying a semaphore somebody waits on is refused. */
  CHECK_EQ(sem_init(&s, 0, 0), 0);
  s.__sem_waiting = other_thread;
  CHECK_ERRNO(sem_destroy(&s), EBUSY);
  s.__sem_waiting = NULL;
  CHECK_EQ(sem_destroy(&s), 0);
  /* A destroyed semaphore may be initialised again. */
  CHECK_EQ(sem_init(&s, 0, 1), 0);
  CHECK_EQ(sem_trywait(&s), 0);

  /* There are no named semaphores. */
  errno = 0;
  CHECK(sem_open("/x", 0) == SEM_FAILED);
  CHECK_EQ(errno, ENOSYS);
  CHECK_ERRNO(sem_close(&s), ENOSYS);
  CHECK_ERRNO(sem_unlink("/x"), ENOSYS);
}

static void case_sem_timedwait(void) {
  sem_t s;
  CHECK_EQ(sem_init(&s, 0, 0), 0);
  CHECK_ERRNO(sem_timedwait(&s, &bad_nsec), EINVAL);
  struct timespec at = deadline_in(3000);
  CHECK_ERRNO(sem_timedwait(&s, &at), ETIMEDOUT);
  CHECK_ENDED_AT(at);
  /* Past deadlines, long past ones too, time out at once. */
  int64_t before = now_us();
  CHECK_ERRNO(sem_timedwait(&s, &at), ETIMEDOUT);
  CHECK_ERRNO(sem_timedwait(&s, &long_past), ETIMEDOUT);
  CHECK(now_us() - before < 1000);
  /* The waiter left the queue each time: nothing to wake, the post keeps its unit. */
  CHECK(s.__sem_waiting == NULL);
  CHECK_EQ(sem_post(&s), 0);
  int v = -1;
  CHECK_EQ(sem_getvalue(&s, &v), 0);
  CHECK_EQ(v, 1);
  CHECK_EQ(sem_destroy(&s), 0);
}

/* ---- read-write locks ---------------------------------------------------------------- */

static void case_rwlock_kinds(void) {
  pthread_rwlock_t rw;
  pthread_rwlockattr_t a;
  int v = -1;
  /* Without attributes writers are preferred; a default attribute object prefers readers,
     and so does the static initialiser. */
  CHECK_EQ(pthread_rwlock_init(&rw, NULL), 0);
  CHECK_EQ(rw.__rw_kind, PTHREAD_RWLOCK_PREFER_WRITER_NP);
  CHECK_EQ(rw.__rw_pshared, PTHREAD_PROCESS_PRIVATE);
  CHECK_EQ(pthread_rwlockattr_init(&a), 0);
  CHECK_EQ(pthread_rwlockattr_getkind_np(&a, &v), 0);
  CHECK_EQ(v, PTHREAD_RWLOCK_PREFER_READER_NP);
  CHECK_EQ(pthread_rwlock_init(&rw, &a), 0);
  CHECK_EQ(rw.__rw_kind, PTHREAD_RWLOCK_PREFER_READER_NP);
  pthread_rwlock_t st = PTHREAD_RWLOCK_INITIALIZER;
  CHECK_EQ(st.__rw_kind, PTHREAD_RWLOCK_PREFER_READER_NP);

  static const struct {
    int value, result;
  } kinds[] = {{0, 0}, {1, 0}, {2, 0}, {3, EINVAL}, {-1, EINVAL}},
    shared[] = {{0, 0}, {1, ENOSYS}, {2, EINVAL}, {-1, EINVAL}};
  for (unsigned i = 0; i < sizeof kinds / sizeof kinds[0]; i++) {
    CHECK_EQ(pthread_rwlockattr_setkind_np(&a, 1), 0);
    CHECK_EQ(pthread_rwlockattr_setkind_np(&a, kinds[i].value), kinds[i].result);
    CHECK_EQ(pthread_rwlockattr_getkind_np(&a, &v), 0);
    CHECK_EQ(v, kinds[i].result ? 1 : kinds[i].value);
    CHECK_EQ(pthread_rwlock_init(&rw, &a), 0);
    CHECK_EQ(rw.__rw_kind, v);
  }
  for (unsigned i = 0; i < sizeof shared / sizeof shared[0]; i++) {
    CHECK_EQ(pthread_rwlockattr_setpshared(&a, shared[i].value), shared[i].result);
    CHECK_EQ(pthread_rwlockattr_getpshared(&a, &v), 0);
    CHECK_EQ(v, PTHREAD_PROCESS_PRIVATE);
  }
  CHECK_EQ(pthread_rwlockattr_destroy(&a), 0);
}

/* The calls on a lock held for reading and for writing by the caller. */
static void case_rwlock_holds(void) {
  pthread_rwlock_t rw;
  CHECK_EQ(pthread_rwlock_init(&rw, NULL), 0);
  CHECK_EQ(pthread_rwlock_unlock(&rw), EPERM); /* not held */
  CHECK_EQ(pthread_rwlock_timedrdlock(&rw, &bad_nsec), EINVAL); /* even when free */
  CHECK_EQ(pthread_rwlock_timedwrlock(&rw, &bad_nsec), EINVAL);

  CHECK_EQ(pthread_rwlock_rdlock(&rw), 0);
  CHECK_EQ(pthread_rwlock_tryrdlock(&rw), 0);
  CHECK_EQ(pthread_rwlock_timedrdlock(&rw, &long_past), 0);
  CHECK_EQ(rw.__rw_readers, 3);
  CHECK_EQ(pthread_rwlock_trywrlock(&rw), EBUSY);
  CHECK_EQ(pthread_rwlock_destroy(&rw), EBUSY);
  struct timespec at = deadline_in(2000);
  CHECK_EQ(pthread_rwlock_timedwrlock(&rw, &at), ETIMEDOUT);
  CHECK_ENDED_AT(at);
  CHECK(rw.__rw_write_waiting == NULL);
  for (int i = 0; i < 3; i++) CHECK_EQ(pthread_rwlock_unlock(&rw), 0);
  CHECK_EQ(pthread_rwlock_unlock(&rw), EPERM);

  CHECK_EQ(pthread_rwlock_wrlock(&rw), 0);
  CHECK_EQ(pthread_rwlock_tryrdlock(&rw), EBUSY);
  CHECK_EQ(pthread_rwlock_trywrlock(&rw), EBUSY);
  /* Waiting for one's own write lock would never end. */
  CHECK_EQ(pthread_rwlock_rdlock(&rw), EDEADLK);
  CHECK_EQ(pthread_rwlock_wrlock(&rw), EDEADLK);
  CHECK_EQ(pthread_rwlock_timedrdlock(&rw, &at), EDEADLK);
  CHECK_EQ(pthread_rwlock_timedwrlock(&rw, &at), EDEADLK);
  CHECK_EQ(pthread_rwlock_destroy(&rw), EBUSY);
  CHECK_EQ(pthread_rwlock_unlock(&rw), 0);
  CHECK(rw.__rw_writer == NULL);
  CHECK_EQ(pthread_rwlock_destroy(&rw), 0);

  /* A write lock of another thread: the caller may not unlock it, and its timed waits end
     at their deadlines, past deadlines at once. */
  CHECK_EQ(pthread_rwlock_init(&rw, NULL), 0);
  rw.__rw_writer = other_thread;
  CHECK_EQ(pthread_rwlock_unlock(&rw), EPERM);
  CHECK_EQ(pthread_rwlock_tryrdlock(&rw), EBUSY);
  at = deadline_in(1500);
  CHECK_EQ(pthread_rwlock_timedrdlock(&rw, &at), ETIMEDOUT);
  CHECK_ENDED_AT(at);
  int64_t before = now_us();
  CHECK_EQ(pthread_rwlock_timedrdlock(&rw, &long_past), ETIMEDOUT);
  CHECK_EQ(pthread_rwlock_timedwrlock(&rw, &long_past), ETIMEDOUT);
  CHECK(now_us() - before < 1000);
  CHECK(rw.__rw_read_waiting == NULL && rw.__rw_write_waiting == NULL);
  rw.__rw_writer = NULL;
  CHECK_EQ(pthread_rwlock_trywrlock(&rw), 0);
  CHECK_EQ(pthread_rwlock_unlock(&rw), 0);
}

/* With another thread's writer waiting: may a reader enter, holding a read lock already or
   not? Only kind 1 lets a thread that holds one take another. */
static void case_rwlock_writer_waiting(void) {
  static const struct {
    int kind;
    int fresh;   /* tryrdlock without a read lock held */
    int nested;  /* tryrdlock while holding one */
  } kinds[] = {
      {PTHREAD_RWLOCK_PREFER_READER_NP, 0, 0},
      {PTHREAD_RWLOCK_PREFER_WRITER_NP, EBUSY, 0},
      {PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP, EBUSY, EBUSY},
  };
  for (unsigned i = 0; i < sizeof kinds / sizeof kinds[0]; i++) {
    pthread_rwlockattr_t a;
    pthread_rwlockattr_init(&a);
    pthread_rwlockattr_setkind_np(&a, kinds[i].kind);
    pthread_rwlock_t rw;
    CHECK_EQ(pthread_rwlock_init(&rw, &a), 0);

    rw.__rw_write_waiting = other_thread;
    int r = pthread_rwlock_tryrdlock(&rw);
    CHECK_EQ(r, kinds[i].fresh);
    if (r == 0) {
      rw.__rw_write_waiting = NULL;
      CHECK_EQ(pthread_rwlock_unlock(&rw), 0);
      rw.__rw_write_waiting = other_thread;
    }

    rw.__rw_write_waiting = NULL;
    CHECK_EQ(pthread_rwlock_rdlock(&rw), 0);
    rw.__rw_write_waiting = other_thread;
    int held = 1;
    r = pthread_rwlock_tryrdlock(&rw);
    CHECK_EQ(r, kinds[i].nested);
    if (r == 0) {
      held++;
      /* and once more, through the timed call */
      CHECK_EQ(pthread_rwlock_timedrdlock(&rw, &long_past), 0);
      held++;
    } else {
      CHECK_EQ(pthread_rwlock_timedrdlock(&rw, &long_past), ETIMEDOUT);
    }
    CHECK_EQ(rw.__rw_readers, held);
    /* The lock is given back as often as it was taken; the waiting writer is not woken
       while readers remain. */
    for (; held > 1; held--) CHECK_EQ(pthread_rwlock_unlock(&rw), 0);
    CHECK(rw.__rw_write_waiting == other_thread);
    rw.__rw_write_waiting = NULL;
    CHECK_EQ(pthread_rwlock_unlock(&rw), 0);
    CHECK_EQ(rw.__rw_readers, 0);
    CHECK_EQ(pthread_rwlock_unlock(&rw), EPERM);

    /* All holds are gone: with a writer waiting, the caller is a fresh reader again. */
    rw.__rw_write_waiting = other_thread;
    CHECK_EQ(pthread_rwlock_tryrdlock(&rw), kinds[i].fresh);
    rw.__rw_write_waiting = NULL;
    if (kinds[i].fresh == 0) CHECK_EQ(pthread_rwlock_unlock(&rw), 0);
  }
}

/* Failed read-lock attempts on a kind-1 lock leave no hold behind: afterwards, with a writer
   waiting, the caller is still refused as a fresh reader. */
static void case_rwlock_failed_reads(void) {
  pthread_rwlock_t rw;
  CHECK_EQ(pthread_rwlock_init(&rw, NULL), 0);
  rw.__rw_writer = other_thread;
  CHECK_EQ(pthread_rwlock_tryrdlock(&rw), EBUSY);
  CHECK_EQ(pthread_rwlock_timedrdlock(&rw, &long_past), ETIMEDOUT);
  struct timespec at = deadline_in(500);
  CHECK_EQ(pthread_rwlock_timedrdlock(&rw, &at), ETIMEDOUT);
  rw.__rw_writer = NULL;
  rw.__rw_write_waiting = other_thread;
  CHECK_EQ(pthread_rwlock_tryrdlock(&rw), EBUSY);
  CHECK_EQ(pthread_rwlock_timedrdlock(&rw, &long_past), ETIMEDOUT);
  rw.__rw_write_waiting = NULL;
  CHECK_EQ(rw.__rw_readers, 0);

  /* Many locks held at once are each tracked apart. */
  pthread_rwlock_t many[8];
  for (int i = 0; i < 8; i++) {
    CHECK_EQ(pthread_rwlock_init(&many[i], NULL), 0);
    CHECK_EQ(pthread_rwlock_rdlock(&many[i]), 0);
  }
  for (int i = 0; i < 8; i += 2) CHECK_EQ(pthread_rwlock_unlock(&many[i]), 0);
  for (int i = 0; i < 8; i++) {
    many[i].__rw_write_waiting = other_thread;
    CHECK_EQ(pthread_rwlock_tryrdlock(&many[i]), i % 2 ? 0 : EBUSY);
    many[i].__rw_write_waiting = NULL;
  }
  for (int i = 1; i < 8; i += 2) {
    CHECK_EQ(pthread_rwlock_unlock(&many[i]), 0);
    CHECK_EQ(pthread_rwlock_unlock(&many[i]), 0);
    CHECK_EQ(pthread_rwlock_unlock(&many[i]), EPERM);
  }
}

/* ---- barriers ------------------------------------------------------------------------ */

static void case_barrier(void) {
  pthread_barrier_t b;
  CHECK_EQ(pthread_barrier_init(&b, NULL, 0), EINVAL);
  CHECK_EQ(pthread_barrier_init(&b, NULL, (unsigned)INT_MAX + 1), EINVAL);
  /* A barrier of one: every caller is the last and passes at once. */
  CHECK_EQ(pthread_barrier_init(&b, NULL, 1), 0);
  for (int i = 0; i < 3; i++) CHECK_EQ(pthread_barrier_wait(&b), PTHREAD_BARRIER_SERIAL_THREAD);
  CHECK_EQ(pthread_barrier_destroy(&b), 0);

  /* The last of three: two others present. */
  CHECK_EQ(pthread_barrier_init(&b, NULL, 3), 0);
  b.__ba_present = 2;
  CHECK_EQ(pthread_barrier_destroy(&b), EBUSY);
  CHECK_EQ(pthread_barrier_wait(&b), PTHREAD_BARRIER_SERIAL_THREAD);
  CHECK_EQ(b.__ba_present, 0); /* the next round starts empty */
  CHECK_EQ(pthread_barrier_destroy(&b), 0);

  pthread_barrierattr_t a;
  int v = -1;
  CHECK_EQ(pthread_barrierattr_init(&a), 0);
  static const struct {
    int pshared, result;
  } shared[] = {{0, 0}, {1, ENOSYS}, {2, EINVAL}, {-1, EINVAL}};
  for (unsigned i = 0; i < sizeof shared / sizeof shared[0]; i++)
    CHECK_EQ(pthread_barrierattr_setpshared(&a, shared[i].pshared), shared[i].result);
  CHECK_EQ(pthread_barrierattr_getpshared(&a, &v), 0);
  CHECK_EQ(v, PTHREAD_PROCESS_PRIVATE);
  CHECK_EQ(pthread_barrier_init(&b, &a, 2), 0); /* attributes are ignored */
  CHECK_EQ(pthread_barrierattr_destroy(&a), 0);
}

/* The options the headers advertise are the ones that exist. */
static void case_options(void) {
  CHECK(_POSIX_SEMAPHORES > 0);
  CHECK(_POSIX_READER_WRITER_LOCKS > 0);
  CHECK(_POSIX_BARRIERS > 0);
  CHECK(_POSIX_SPIN_LOCKS > 0);
  CHECK(_POSIX_TIMEOUTS > 0);
}

static const struct test_case cases[] = {
    {"sem_basics", case_sem_basics},
    {"sem_timedwait", case_sem_timedwait},
    {"rwlock_kinds", case_rwlock_kinds},
    {"rwlock_holds", case_rwlock_holds},
    {"rwlock_writer_waiting", case_rwlock_writer_waiting},
    {"rwlock_failed_reads", case_rwlock_failed_reads},
    {"barrier", case_barrier},
    {"options", case_options},
};

int main(int argc, char **argv) {
  return run_named_case(argc, argv, "sync_objects", cases, sizeof cases / sizeof cases[0]);
}
