/* The thread library's objects in the initial thread: start-up state, mutex kinds and
 * attributes, timed waits on the virtual clock, once, keys, clean-up handlers, spin locks.
 *
 * argv[1] names the case; the program prints "<case> ok" and exits 0, or prints the failed
 * check and exits 1.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "case_check.h"
#include "key_destructors.h"

/* The kernel clock in microseconds: the routine at 0x900 of the kernel info page. It is the
   time base of the thread library's absolute deadlines. */
extern void *vq_global_kip;
static uint64_t kernel_clock_us(void) {
  uint64_t (*clock_fn)(void) = (uint64_t(*)(void))((char *)vq_global_kip + 0x900);
  return clock_fn();
}

static struct timespec deadline_in(int64_t us) {
  int64_t at = (int64_t)kernel_clock_us() + us;
  struct timespec ts = {at / 1000000, (at % 1000000) * 1000};
  return ts;
}

static uint64_t deadline_us(const struct timespec *ts) {
  return (uint64_t)ts->tv_sec * 1000000 + (uint64_t)ts->tv_nsec / 1000;
}

static void init_kind(pthread_mutex_t *m, int kind) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  CHECK_EQ(pthread_mutexattr_settype(&a, kind), 0);
  CHECK_EQ(pthread_mutex_init(m, &a), 0);
  pthread_mutexattr_destroy(&a);
}

/* ---- cases ---------------------------------------------------------------------------- */

extern void *orvel_global_env;
extern int (*_dl_rtld_lock_recursive)(void *);
extern int (*_dl_rtld_unlock_recursive)(void *);
extern void **(*_dl_error_catch_tsd)(void);
extern void **__libc_dl_error_tsd(void);

static void case_startup(void) {
  uintptr_t utcb;
  __asm__("mrs %0, tpidrro_el0" : "=r"(utcb));
  CHECK_EQ(pthread_self(), utcb);
  CHECK(pthread_equal(pthread_self(), pthread_self()));
  CHECK(!pthread_equal(pthread_self(), utcb + 1024));
  /* The thread library alone hands out UTCBs from now on. */
  CHECK_EQ(*(uint64_t *)((char *)orvel_global_env + 0x50), ~(uint64_t)0);
  /* The loader's hooks belong to the thread library. */
  CHECK(_dl_rtld_lock_recursive == (int (*)(void *))pthread_mutex_lock);
  CHECK(_dl_rtld_unlock_recursive == (int (*)(void *))pthread_mutex_unlock);
  CHECK(_dl_error_catch_tsd == __libc_dl_error_tsd);
  CHECK_EQ(pthread_setconcurrency(5), 0);
  CHECK_EQ(pthread_getconcurrency(), 5);
}

/* Per kind: what a second lock attempt by the owner gives through trylock, and whether the
   held mutex refuses destruction. */
static void case_mutex_kinds(void) {
  static const struct {
    int kind;
    int relock_try; /* trylock by the owner */
    int unlocks;    /* unlocks needed to free it afterwards */
  } kinds[] = {
      {PTHREAD_MUTEX_TIMED_NP, EBUSY, 1},
      {PTHREAD_MUTEX_RECURSIVE_NP, 0, 2},
      {PTHREAD_MUTEX_ERRORCHECK_NP, EBUSY, 1},
      {PTHREAD_MUTEX_ADAPTIVE_NP, EBUSY, 1},
  };
  for (unsigned i = 0; i < sizeof kinds / sizeof kinds[0]; i++) {
    pthread_mutex_t m;
    init_kind(&m, kinds[i].kind);
    CHECK_EQ(pthread_mutex_trylock(&m), 0);
    CHECK_EQ(pthread_mutex_trylock(&m), kinds[i].relock_try);
    CHECK_EQ(pthread_mutex_destroy(&m), EBUSY);
    for (int u = 0; u < kinds[i].unlocks; u++) CHECK_EQ(pthread_mutex_unlock(&m), 0);
    CHECK_EQ(pthread_mutex_destroy(&m), 0);
    /* Free again: lock and unlock work. */
    CHECK_EQ(pthread_mutex_lock(&m), 0);
    CHECK_EQ(pthread_mutex_unlock(&m), 0);
  }
  /* Static initialisers give the same kinds. */
  pthread_mutex_t r = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
  CHECK_EQ(pthread_mutex_lock(&r), 0);
  CHECK_EQ(pthread_mutex_lock(&r), 0);
  CHECK_EQ(pthread_mutex_unlock(&r), 0);
  CHECK_EQ(pthread_mutex_unlock(&r), 0);
  CHECK_EQ(pthread_mutex_unlock(&r), EPERM);
  /* An unknown kind is refused everywhere instead of blocking. */
  pthread_mutex_t bad = PTHREAD_MUTEX_INITIALIZER;
  bad.__m_kind = 7;
  CHECK_EQ(pthread_mutex_lock(&bad), EINVAL);
  CHECK_EQ(pthread_mutex_trylock(&bad), EINVAL);
  CHECK_EQ(pthread_mutex_unlock(&bad), EINVAL);
  CHECK_EQ(pthread_mutex_destroy(&bad), EINVAL);
}

static void case_mutex_recursive(void) {
  pthread_mutex_t m;
  init_kind(&m, PTHREAD_MUTEX_RECURSIVE);
  CHECK_EQ(pthread_mutex_unlock(&m), EPERM); /* not the owner */
  for (int i = 0; i < 3; i++) CHECK_EQ(pthread_mutex_lock(&m), 0);
  CHECK_EQ(m.__m_count, 2);
  for (int i = 0; i < 3; i++) CHECK_EQ(pthread_mutex_unlock(&m), 0);
  CHECK_EQ(pthread_mutex_unlock(&m), EPERM);
  CHECK_EQ(m.__m_lock.__status, 0);
  CHECK(m.__m_owner == NULL);
}

static void case_mutex_errorcheck(void) {
  pthread_mutex_t m;
  init_kind(&m, PTHREAD_MUTEX_ERRORCHECK);
  CHECK_EQ(pthread_mutex_unlock(&m), EPERM); /* not locked */
  CHECK_EQ(pthread_mutex_lock(&m), 0);
  CHECK_EQ(pthread_mutex_lock(&m), EDEADLK);
  struct timespec later = deadline_in(1000);
  CHECK_EQ(pthread_mutex_timedlock(&m, &later), EDEADLK);
  CHECK_EQ(pthread_mutex_trylock(&m), EBUSY);
  CHECK_EQ(pthread_mutex_unlock(&m), 0);
  CHECK_EQ(pthread_mutex_unlock(&m), EPERM);
  /* Held by somebody else: the owner field names another thread. */
  CHECK_EQ(pthread_mutex_lock(&m), 0);
  void *owner = m.__m_owner;
  m.__m_owner = (void *)16;
  CHECK_EQ(pthread_mutex_unlock(&m), EPERM);
  m.__m_owner = owner;
  CHECK_EQ(pthread_mutex_unlock(&m), 0);
}

static void case_attributes(void) {
  pthread_mutexattr_t a;
  int v = -1;
  CHECK_EQ(pthread_mutexattr_init(&a), 0);
  CHECK_EQ(pthread_mutexattr_gettype(&a, &v), PTHREAD_MUTEX_TIMED_NP);
  CHECK_EQ(v, 0);
  static const struct {
    int kind, result;
  } types[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, EINVAL}, {-1, EINVAL}, {1000, EINVAL}};
  for (unsigned i = 0; i < sizeof types / sizeof types[0]; i++) {
    CHECK_EQ(pthread_mutexattr_settype(&a, 1), 0);
    CHECK_EQ(pthread_mutexattr_settype(&a, types[i].kind), types[i].result);
    CHECK_EQ(pthread_mutexattr_gettype(&a, &v), 0);
    CHECK_EQ(v, types[i].result ? 1 : types[i].kind); /* a refused kind changes nothing */
  }
  CHECK_EQ(pthread_mutexattr_setkind_np(&a, 2), 0);
  CHECK_EQ(pthread_mutexattr_getkind_np(&a, &v), 0);
  CHECK_EQ(v, 2);

  static const struct {
    int pshared, result;
  } shared[] = {{0, 0}, {1, ENOSYS}, {2, EINVAL}, {-1, EINVAL}};
  pthread_condattr_t c;
  CHECK_EQ(pthread_condattr_init(&c), 0);
  for (unsigned i = 0; i < sizeof shared / sizeof shared[0]; i++) {
    CHECK_EQ(pthread_mutexattr_setpshared(&a, shared[i].pshared), shared[i].result);
    CHECK_EQ(pthread_condattr_setpshared(&c, shared[i].pshared), shared[i].result);
  }
  v = -1;
  CHECK_EQ(pthread_mutexattr_getpshared(&a, &v), 0);
  CHECK_EQ(v, PTHREAD_PROCESS_PRIVATE);
  v = -1;
  CHECK_EQ(pthread_condattr_getpshared(&c, &v), 0);
  CHECK_EQ(v, PTHREAD_PROCESS_PRIVATE);
}

/* A timed lock on a held mutex ends with ETIMEDOUT at its deadline; the abandoned wait is
   discarded by the next release. */
static void case_mutex_timedlock(void) {
  static const int kinds[] = {PTHREAD_MUTEX_TIMED_NP, PTHREAD_MUTEX_ERRORCHECK_NP};
  for (unsigned i = 0; i < 2; i++) {
    pthread_mutex_t m;
    init_kind(&m, kinds[i]);
    struct timespec bad = deadline_in(1000);
    bad.tv_nsec = 1000000000;
    CHECK_EQ(pthread_mutex_timedlock(&m, &bad), EINVAL); /* even when free */
    CHECK_EQ(m.__m_lock.__status, 0);

    struct timespec soon = deadline_in(1000);
    CHECK_EQ(pthread_mutex_timedlock(&m, &soon), 0); /* free: taken at once */
    /* Pose as another thread's mutex, so the owner check lets the caller wait. */
    void *owner = m.__m_owner;
    if (kinds[i] == PTHREAD_MUTEX_ERRORCHECK_NP) m.__m_owner = (void *)16;
    struct timespec at = deadline_in(3000);
    CHECK_EQ(pthread_mutex_timedlock(&m, &at), ETIMEDOUT);
    uint64_t now = kernel_clock_us();
    CHECK(now >= deadline_us(&at));
    CHECK(now < deadline_us(&at) + 1000);
    CHECK_EQ(pthread_mutex_timedlock(&m, &at), ETIMEDOUT); /* a deadline already passed */
    m.__m_owner = owner;

    CHECK(m.__m_lock.__status != 0 && m.__m_lock.__status != 1); /* two abandoned waits */
    CHECK_EQ(pthread_mutex_unlock(&m), 0);
    CHECK_EQ(m.__m_lock.__status, 0);
    CHECK_EQ(pthread_mutex_trylock(&m), 0);
    CHECK_EQ(pthread_mutex_unlock(&m), 0);
  }
}

static void case_cond_timedwait(void) {
  pthread_cond_t c = PTHREAD_COND_INITIALIZER;
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  /* Nobody waits: signal and broadcast are lost. */
  CHECK_EQ(pthread_cond_signal(&c), 0);
  CHECK_EQ(pthread_cond_broadcast(&c), 0);

  CHECK_EQ(pthread_mutex_lock(&m), 0);
  struct timespec at = deadline_in(4000);
  CHECK_EQ(pthread_cond_timedwait(&c, &m, &at), ETIMEDOUT);
  uint64_t now = kernel_clock_us();
  CHECK(now >= deadline_us(&at));
  CHECK(now < deadline_us(&at) + 1000);
  /* The mutex is held again and the caller is off the queue. */
  CHECK_EQ(pthread_mutex_trylock(&m), EBUSY);
  CHECK(c.__c_waiting == NULL);
  CHECK_EQ(pthread_cond_destroy(&c), 0);
  CHECK_EQ(pthread_mutex_unlock(&m), 0);

  /* The signal before the wait did not stay pending: this wait times out too. */
  pthread_mutex_t e;
  init_kind(&e, PTHREAD_MUTEX_ERRORCHECK);
  CHECK_EQ(pthread_mutex_lock(&e), 0);
  CHECK_EQ(pthread_cond_signal(&c), 0);
  at = deadline_in(2000);
  CHECK_EQ(pthread_cond_timedwait(&c, &e, &at), ETIMEDOUT);
  CHECK(e.__m_owner != NULL);
  CHECK_EQ(pthread_mutex_unlock(&e), 0);
  /* Waiting with an error-checking mutex one does not hold is refused. */
  CHECK_EQ(pthread_cond_wait(&c, &e), EINVAL);
  CHECK_EQ(pthread_cond_timedwait(&c, &e, &at), EINVAL);
}

static int once_runs;
static void once_init(void) { once_runs++; }
static pthread_once_t once_nested_control = PTHREAD_ONCE_INIT;
static void once_nested(void) {
  once_runs += 10;
  /* A routine may use a different control. */
  static pthread_once_t inner = PTHREAD_ONCE_INIT;
  pthread_once(&inner, once_init);
}

static void case_once(void) {
  pthread_once_t a = PTHREAD_ONCE_INIT, b = PTHREAD_ONCE_INIT;
  for (int i = 0; i < 3; i++) CHECK_EQ(pthread_once(&a, once_init), 0);
  CHECK_EQ(once_runs, 1);
  CHECK_EQ(pthread_once(&b, once_init), 0);
  CHECK_EQ(once_runs, 2);
  CHECK_EQ(pthread_once(&once_nested_control, once_nested), 0);
  CHECK_EQ(pthread_once(&once_nested_control, once_nested), 0);
  CHECK_EQ(once_runs, 13);
  CHECK_EQ(a, 2);
}

static void destr_noop(void *p) { (void)p; }

static void case_keys(void) {
  pthread_key_t k1, k2;
  CHECK_EQ(pthread_key_create(&k1, destr_noop), 0);
  CHECK_EQ(pthread_key_create(&k2, NULL), 0);
  CHECK(k1 != k2);
  CHECK(pthread_getspecific(k1) == NULL);
  int x, y;
  CHECK_EQ(pthread_setspecific(k1, &x), 0);
  CHECK_EQ(pthread_setspecific(k2, &y), 0);
  CHECK(pthread_getspecific(k1) == &x);
  CHECK(pthread_getspecific(k2) == &y);
  /* Deleting clears the value; a key created again at the same index starts empty. */
  CHECK_EQ(pthread_key_delete(k1), 0);
  CHECK(pthread_getspecific(k1) == NULL);
  CHECK_EQ(pthread_key_delete(k1), EINVAL);
  CHECK_EQ(pthread_setspecific(k1, &x), EINVAL);
  pthread_key_t k3;
  CHECK_EQ(pthread_key_create(&k3, NULL), 0);
  CHECK_EQ(k3, k1); /* the lowest free index */
  CHECK(pthread_getspecific(k3) == NULL);
  CHECK(pthread_getspecific(k2) == &y);
  CHECK_EQ(pthread_key_delete(1024), EINVAL);
  CHECK_EQ(pthread_setspecific(1024, &x), EINVAL);
  CHECK(pthread_getspecific(1024) == NULL);
  /* The table holds 1024 keys; values reach the last block. */
  pthread_key_t k;
  int created = 0, r;
  while ((r = pthread_key_create(&k, NULL)) == 0) {
    created++;
    CHECK(k < 1024);
    if (created > 1024) break;
  }
  CHECK_EQ(r, EAGAIN);
  CHECK(created >= 1000 && created <= 1022); /* k2 and k3 are in use */
  CHECK_EQ(pthread_setspecific(1023, &x), 0);
  CHECK(pthread_getspecific(1023) == &x);
  CHECK_EQ(pthread_key_delete(1023), 0);
  CHECK_EQ(pthread_key_create(&k, NULL), 0);
  CHECK_EQ(k, 1023);
}

/* Destructors at the initial thread's pthread_exit: a destructor that stores the value
   again is called again, four times at most; the process then exits with status 0. */
static void report_destructors(void) {
  printf("destructor calls %d %d\n", again_calls, plain_calls);
  printf("%s %s\n", case_name, failures ? "FAILED" : "ok");
}

static void case_key_destructors(void) {
  static int v;
  CHECK_EQ(pthread_key_create(&again_key, destr_again), 0);
  CHECK_EQ(pthread_key_create(&plain_key, destr_plain), 0);
  CHECK_EQ(pthread_setspecific(again_key, &v), 0);
  CHECK_EQ(pthread_setspecific(plain_key, &v), 0);
  atexit(report_destructors);
  pthread_exit(NULL);
}

static int cleanup_runs;
static void cleanup_count(void *arg) { cleanup_runs += *(int *)arg; }

static void case_cleanup(void) {
  int one = 1, ten = 10;
  pthread_cleanup_push(cleanup_count, &one);
  pthread_cleanup_push(cleanup_count, &ten);
  pthread_cleanup_pop(0);
  pthread_cleanup_pop(1);
  CHECK_EQ(cleanup_runs, 1);

  int old = -1;
  CHECK_EQ(pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &old), 0);
  CHECK_EQ(old, PTHREAD_CANCEL_DEFERRED);
  pthread_cleanup_push_defer_np(cleanup_count, &ten);
  CHECK_EQ(pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &old), 0);
  CHECK_EQ(old, PTHREAD_CANCEL_DEFERRED); /* deferred inside the region */
  CHECK_EQ(pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, NULL), 0);
  pthread_cleanup_pop_restore_np(1);
  CHECK_EQ(cleanup_runs, 11);
  CHECK_EQ(pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &old), 0);
  CHECK_EQ(old, PTHREAD_CANCEL_ASYNCHRONOUS); /* restored by the pop */

  CHECK_EQ(pthread_setcanceltype(2, NULL), EINVAL);
  CHECK_EQ(pthread_setcancelstate(2, NULL), EINVAL);
  CHECK_EQ(pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old), 0);
  CHECK_EQ(old, PTHREAD_CANCEL_ENABLE);
  CHECK_EQ(pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old), 0);
  CHECK_EQ(old, PTHREAD_CANCEL_DISABLE);
  pthread_testcancel(); /* nothing pending */
}

static void case_spin(void) {
  pthread_spinlock_t s;
  CHECK_EQ(pthread_spin_init(&s, PTHREAD_PROCESS_SHARED), 0);
  CHECK_EQ(pthread_spin_unlock(&s), 0); /* a free lock stays free */
  CHECK_EQ(pthread_spin_trylock(&s), 0);
  CHECK_EQ(pthread_spin_trylock(&s), EBUSY);
  CHECK_EQ(pthread_spin_unlock(&s), 0);
  CHECK_EQ(pthread_spin_lock(&s), 0);
  CHECK_EQ(s, 1);
  CHECK_EQ(pthread_spin_unlock(&s), 0);
  CHECK_EQ(pthread_spin_destroy(&s), 0);
}

/* stdio locks its streams through the thread library's recursive mutexes. */
static void case_stdio_locks(void) {
  CHECK_EQ(stdout->__user_locking, 0);
  flockfile(stdout);
  flockfile(stdout);
  CHECK_EQ(ftrylockfile(stdout), 0);
  printf("inside the lock\n");
  CHECK_EQ(stdout->__lock.__m_count, 2);
  CHECK(stdout->__lock.__m_owner != NULL);
  for (int i = 0; i < 3; i++) funlockfile(stdout);
  CHECK(stdout->__lock.__m_owner == NULL);
  CHECK_EQ(stdout->__lock.__m_lock.__status, 0);
}

/* __vq_add_utcbs puts every whole 1024-byte UTCB of [start, end) in front of the pool, with
   its thread-library words cleared and linked in address order; the last one links to the
   pool's previous head. Ranges shorter than one UTCB, or reversed, add nothing. The fake
   UTCBs are marked in use afterwards so that no thread is ever given one. */
void __vq_add_utcbs(uint64_t start, uint64_t end);

/* The last five words of a UTCB: the kernel's error word, then the thread library's. */
typedef struct {
  uint64_t mr_br[123];
  uint64_t error, free_marker, descr, handle_lock, handle_lock_aux;
} fake_utcb;
_Static_assert(sizeof(fake_utcb) == 1024, "a UTCB is 1024 bytes");

#define FAKE_UTCBS 5
static fake_utcb fake_utcbs[FAKE_UTCBS] __attribute__((aligned(1024)));

static void fill_fakes(void) {
  for (int i = 0; i < FAKE_UTCBS; i++) {
    fake_utcbs[i].error = 0x77;
    fake_utcbs[i].free_marker = fake_utcbs[i].descr = 0x55;
    fake_utcbs[i].handle_lock = fake_utcbs[i].handle_lock_aux = 0x55;
  }
}

static void case_utcb_pool(void) {
  uint64_t base = (uint64_t)fake_utcbs;
  fill_fakes();
  /* Nothing whole in the range, reversed ranges included: nothing is touched. Offsets
     from the fakes, or absolute at the top of the address space (no wrap-around). */
  const uint64_t top = ~(uint64_t)0;
  const struct { uint64_t start, end; } empty[] = {
      {base, base}, {base, base + 1023}, {base + 1, base + 1024}, {base + 2048, base + 1024},
      {base + 4096, base}, {top, 0}, {top - 1022, top}, {top - 1023, top - 1},
  };
  for (unsigned i = 0; i < sizeof empty / sizeof empty[0]; i++)
    __vq_add_utcbs(empty[i].start, empty[i].end);
  for (int i = 0; i < FAKE_UTCBS; i++) {
    CHECK_EQ(fake_utcbs[i].free_marker, 0x55);
    CHECK_EQ(fake_utcbs[i].handle_lock_aux, 0x55);
  }
  /* One UTCB and a tail too short for another: one is added. */
  __vq_add_utcbs(base, base + 2047);
  CHECK_EQ(fake_utcbs[0].free_marker, 0);
  CHECK_EQ(fake_utcbs[0].descr, 0);
  CHECK_EQ(fake_utcbs[0].handle_lock, 0);
  CHECK_EQ(fake_utcbs[0].error, 0x77);
  CHECK_EQ(fake_utcbs[1].free_marker, 0x55);
  uint64_t old_head = fake_utcbs[0].handle_lock_aux;
  CHECK(old_head != 0x55);
  /* Three more, exactly: linked in order, the last one to the UTCB added before. */
  __vq_add_utcbs(base + 1024, base + 4096);
  for (int i = 1; i < 4; i++) {
    CHECK_EQ(fake_utcbs[i].free_marker, 0);
    CHECK_EQ(fake_utcbs[i].descr, 0);
    CHECK_EQ(fake_utcbs[i].handle_lock, 0);
    CHECK_EQ(fake_utcbs[i].error, 0x77);
    CHECK_EQ(fake_utcbs[i].handle_lock_aux, i < 3 ? base + 1024 * (uint64_t)(i + 1) : base);
  }
  CHECK_EQ(fake_utcbs[4].free_marker, 0x55);
  CHECK_EQ(fake_utcbs[0].handle_lock_aux, old_head);
  /* Never hand the fakes to a thread. */
  for (int i = 0; i < 4; i++) fake_utcbs[i].free_marker = 1;
}

static const struct test_case cases[] = {
    {"startup", case_startup},
    {"mutex_kinds", case_mutex_kinds},
    {"mutex_recursive", case_mutex_recursive},
    {"mutex_errorcheck", case_mutex_errorcheck},
    {"attributes", case_attributes},
    {"mutex_timedlock", case_mutex_timedlock},
    {"cond_timedwait", case_cond_timedwait},
    {"once", case_once},
    {"keys", case_keys},
    {"key_destructors", case_key_destructors},
    {"cleanup", case_cleanup},
    {"spin", case_spin},
    {"stdio_locks", case_stdio_locks},
    {"utcb_pool", case_utcb_pool},
};

int main(int argc, char **argv) {
  return run_named_case(argc, argv, "thread_objects", cases, sizeof cases / sizeof cases[0]);
}
