/* Semaphores and read-write locks between a few threads: cancellation at their waits and
 * what the objects look like afterwards, writers that give up, and the read-lock records of
 * exiting threads. argv[1] names the case; the program prints "<case> ok" and exits 0, or
 * prints the failed checks and exits 1.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "case_check.h"
#include "case_support.h"

/* Sleeps until *queue names a waiting thread. */
static void await_queued(_pthread_descr volatile *queue) {
  for (int i = 0; i < 1000 && !*queue; i++) sleep_us(10);
  CHECK(*queue != NULL);
}

static sem_t sem;
static pthread_rwlock_t rw;
static int cleanups, returned, got_lock;
static void count_cleanup(void *arg) {
  (void)arg;
  cleanups++;
}

/* ---- a thread cancelled while it waits ----------------------------------------------- */

static void *wait_sem(void *arg) {
  (void)arg;
  pthread_cleanup_push(count_cleanup, NULL);
  sem_wait(&sem);
  returned++;
  pthread_cleanup_pop(0);
  return NULL;
}

static void *timedwait_sem(void *arg) {
  (void)arg;
  pthread_cleanup_push(count_cleanup, NULL);
  struct timespec at = deadline_in(10000000);
  sem_timedwait(&sem, &at);
  returned++;
  pthread_cleanup_pop(0);
  return NULL;
}

static void *timedrd(void *arg) {
  (void)arg;
  pthread_cleanup_push(count_cleanup, NULL);
  struct timespec at = deadline_in(10000000);
  pthread_rwlock_timedrdlock(&rw, &at);
  returned++;
  pthread_cleanup_pop(0);
  return NULL;
}

static void *timedwr(void *arg) {
  (void)arg;
  pthread_cleanup_push(count_cleanup, NULL);
  struct timespec at = deadline_in(10000000);
  pthread_rwlock_timedwrlock(&rw, &at);
  returned++;
  pthread_cleanup_pop(0);
  return NULL;
}

static void cancel_waiter(void *(*fn)(void *), _pthread_descr volatile *queue) {
  pthread_t t;
  void *result = NULL;
  cleanups = returned = 0;
  CHECK_EQ(pthread_create(&t, NULL, fn, NULL), 0);
  await_queued(queue);
  CHECK_EQ(pthread_cancel(t), 0);
  CHECK_EQ(pthread_join(t, &result), 0);
  CHECK(result == PTHREAD_CANCELED);
  CHECK_EQ(cleanups, 1);
  CHECK_EQ(returned, 0);
  CHECK(*queue == NULL); /* taken off the queue */
}

/* Each wait, cancelled: the thread ends as cancelled, runs its handler and leaves the object
   as it was. */
static void case_waits(void) {
  CHECK_EQ(sem_init(&sem, 0, 0), 0);
  cancel_waiter(wait_sem, &sem.__sem_waiting);
  cancel_waiter(timedwait_sem, &sem.__sem_waiting);
  CHECK_EQ(sem_post(&sem), 0); /* the unit stays: nobody waits any more */
  int v = -1;
  CHECK_EQ(sem_getvalue(&sem, &v), 0);
  CHECK_EQ(v, 1);
  CHECK_EQ(sem_destroy(&sem), 0);

  CHECK_EQ(pthread_rwlock_init(&rw, NULL), 0);
  CHECK_EQ(pthread_rwlock_wrlock(&rw), 0);
  cancel_waiter(timedrd, &rw.__rw_read_waiting);
  cancel_waiter(timedwr, &rw.__rw_write_waiting);
  CHECK_EQ(pthread_rwlock_unlock(&rw), 0);
  CHECK_EQ(pthread_rwlock_destroy(&rw), 0);
}

/* ---- a cancellation already pending when the wait begins ------------------------------ */

static sem_t ready, go;

static void *pending_then_wait(void *arg) {
  int which = (int)(long)arg;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL);
  sem_post(&ready);
  sem_wait(&go); /* not acted on while disabled */
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, NULL);
  pthread_cleanup_push(count_cleanup, NULL);
  struct timespec at = deadline_in(10000000);
  if (which == 0) sem_wait(&sem);
  if (which == 1) sem_timedwait(&sem, &at);
  if (which == 2) pthread_rwlock_timedrdlock(&rw, &at);
  if (which == 3) pthread_rwlock_timedwrlock(&rw, &at);
  returned++;
  pthread_cleanup_pop(0);
  return NULL;
}

static void case_pending(void) {
  CHECK_EQ(sem_init(&sem, 0, 0), 0);
  CHECK_EQ(sem_init(&ready, 0, 0), 0);
  CHECK_EQ(sem_init(&go, 0, 0), 0);
  CHECK_EQ(pthread_rwlock_init(&rw, NULL), 0);
  CHECK_EQ(pthread_rwlock_wrlock(&rw), 0);
  for (long which = 0; which < 4; which++) {
    pthread_t t;
    void *result = NULL;
    cleanups = returned = 0;
    CHECK_EQ(pthread_create(&t, NULL, pending_then_wait, (void *)which), 0);
    CHECK_EQ(sem_wait(&ready), 0);
    CHECK_EQ(pthread_cancel(t), 0);
    CHECK_EQ(sem_post(&go), 0);
    CHECK_EQ(pthread_join(t, &result), 0);
    CHECK(result == PTHREAD_CANCELED);
    CHECK_EQ(cleanups, 1);
    CHECK_EQ(returned, 0);
  }
  CHECK(sem.__sem_waiting == NULL);
  CHECK(rw.__rw_read_waiting == NULL && rw.__rw_write_waiting == NULL);
  CHECK_EQ(pthread_rwlock_unlock(&rw), 0);
}

/* ---- waits that are no cancellation points ------------------------------------------- */

static void *plain_rdlock(void *arg) {
  (void)arg;
  pthread_cleanup_push(count_cleanup, NULL);
  CHECK_EQ(pthread_rwlock_rdlock(&rw), 0);
  got_lock = 1;
  CHECK_EQ(pthread_rwlock_unlock(&rw), 0);
  pthread_testcancel();
  returned++;
  pthread_cleanup_pop(0);
  return NULL;
}

/* A thread blocked in an untimed read lock is not cancelled there: it takes the lock when
   the writer leaves, and ends at its next cancellation point. */
static void case_untimed(void) {
  CHECK_EQ(pthread_rwlock_init(&rw, NULL), 0);
  CHECK_EQ(pthread_rwlock_wrlock(&rw), 0);
  pthread_t t;
  void *result = NULL;
  cleanups = returned = got_lock = 0;
  CHECK_EQ(pthread_create(&t, NULL, plain_rdlock, NULL), 0);
  await_queued(&rw.__rw_read_waiting);
  CHECK_EQ(pthread_cancel(t), 0);
  sleep_us(200);
  CHECK(rw.__rw_read_waiting != NULL); /* still waiting */
  CHECK_EQ(got_lock, 0);
  CHECK_EQ(pthread_rwlock_unlock(&rw), 0);
  CHECK_EQ(pthread_join(t, &result), 0);
  CHECK(result == PTHREAD_CANCELED);
  CHECK_EQ(got_lock, 1);
  CHECK_EQ(cleanups, 1);
  CHECK_EQ(returned, 0);
}

/* ---- readers queued behind a writer that gives up ------------------------------------ */

static void *reader(void *arg) {
  (void)arg;
  CHECK_EQ(pthread_rwlock_rdlock(&rw), 0);
  got_lock = 1;
  CHECK_EQ(pthread_rwlock_unlock(&rw), 0);
  return NULL;
}

static void *timed_writer(void *arg) {
  struct timespec at = deadline_in((long)arg);
  CHECK_EQ(pthread_rwlock_timedwrlock(&rw, &at), ETIMEDOUT);
  return NULL;
}

/* On a lock that prefers writers, a reader queues behind a waiting writer while another
   reader holds the lock. When the writer gives up (timeout or cancellation), the queued
   reader may enter at once, without waiting for the holder to leave. */
static void case_writer_gives_up(void) {
  for (int cancel = 0; cancel < 2; cancel++) {
    CHECK_EQ(pthread_rwlock_init(&rw, NULL), 0);
    CHECK_EQ(pthread_rwlock_rdlock(&rw), 0);
    got_lock = 0;
    pthread_t w, r;
    CHECK_EQ(pthread_create(&w, NULL, cancel ? timedwr : timed_writer,
                            (void *)(long)(cancel ? 0 : 3000)), 0);
    await_queued(&rw.__rw_write_waiting);
    CHECK_EQ(pthread_create(&r, NULL, reader, NULL), 0);
    await_queued(&rw.__rw_read_waiting);
    if (cancel) CHECK_EQ(pthread_cancel(w), 0);
    CHECK_EQ(pthread_join(w, NULL), 0);
    CHECK_EQ(pthread_join(r, NULL), 0); /* while the caller still holds its read lock */
    CHECK_EQ(got_lock, 1);
    CHECK_EQ(rw.__rw_readers, 1);
    CHECK_EQ(pthread_rwlock_unlock(&rw), 0);
    CHECK_EQ(pthread_rwlock_destroy(&rw), 0);
  }
}

/* ---- read-lock records of exiting threads ------------------------------------------- */

static pthread_rwlock_t tracked[3];

static void *read_all(void *arg) {
  (void)arg;
  for (int i = 0; i < 3; i++) CHECK_EQ(pthread_rwlock_rdlock(&tracked[i]), 0);
  for (int i = 0; i < 3; i++) CHECK_EQ(pthread_rwlock_unlock(&tracked[i]), 0);
  return NULL;
}

/* A thread that took read locks on writer-preferring locks keeps records of them; they are
   given back when the thread is freed, so thread after thread leaves the heap as it was. */
static void case_exit_records(void) {
  for (int i = 0; i < 3; i++) CHECK_EQ(pthread_rwlock_init(&tracked[i], NULL), 0);
  int in_use = 0;
  for (int round = 0; round < 41; round++) {
    pthread_t t;
    CHECK_EQ(pthread_create(&t, NULL, read_all, NULL), 0);
    CHECK_EQ(pthread_join(t, NULL), 0);
    if (round == 0) in_use = mallinfo().uordblks; /* after the first thread's set-up */
  }
  CHECK_EQ(mallinfo().uordblks, in_use);
}

static const struct test_case cases[] = {
    {"waits", case_waits},
    {"pending", case_pending},
    {"untimed", case_untimed},
    {"writer_gives_up", case_writer_gives_up},
    {"exit_records", case_exit_records},
};

int main(int argc, char **argv) {
  return run_named_case(argc, argv, "sync_threads", cases, sizeof cases / sizeof cases[0]);
}
