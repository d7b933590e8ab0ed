/* Threads of the thread library, really created: creation with attributes, join, detach,
 * exit, cancellation, clean-up handlers, key destructors, scheduling calls, the platform
 * calls and thread churn. Runs on the virtual clock.
 *
 * argv[1] names the case; the program prints "<case> ok" and exits 0, or prints the failed
 * check and exits 1 (some cases end otherwise, as their host test expects).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include "case_check.h"
#include "case_support.h"
#include "key_destructors.h"

/* pthread_vq_cap answers this value once a handle's thread has been freed, so the cases compare
   with it to see that a joined or detached thread is really gone. */
#define INVALID_CAP 0xfffffffffffff800UL

extern char __libc_single_threaded;
extern int gsignal(int sig);
/* Bit 0x800 is set while there is no manager; the first pthread_create clears it. */
extern unsigned long __pthread_manager_request;

/* Waits are measured on the monotonic clock because case_realtime_deadlines sets the realtime
   clock both forwards and back. */
static uint64_t mono_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000 + (uint64_t)ts.tv_nsec / 1000;
}

/* A realtime deadline `us` from now. */
static struct timespec rt_in(int64_t us) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  /* Whole seconds are carried out of the sum: with tv_nsec 999000000 and us 50000, ns is
     1049000000, which gives one second more and 49000000 ns. A negative sum would give a negative
     tv_nsec. */
  int64_t ns = (int64_t)now.tv_nsec + us * 1000;
  struct timespec ts = {now.tv_sec + ns / 1000000000, ns % 1000000000};
  return ts;
}

/* ---- creation and join ------------------------------------------------------------------ */

static __thread int tls_value = 42;
/* Without an initialiser it comes from the zero-filled part of the TLS block, whereas tls_value
   has to be copied from the initialised image. */
static __thread int tls_zero;

/* Filled in by the new thread but owned by the creator's stack frame, so the creator must join the
   thread before it reads a field or returns. */
struct seen {
  pthread_t self;
  int tls_value, tls_zero;
  int *errno_addr;
  uintptr_t sp;
};

static void *report_self(void *arg) {
  struct seen *s = arg;
  s->self = pthread_self();
  s->tls_value = tls_value;
  s->tls_zero = tls_zero;
  /* Written after the value was recorded: the creator set its own copy to 5 and checks that it
     still reads 5 after the join. */
  tls_value = 7;
  s->errno_addr = &errno;
  /* This must stay in the thread's own errno; the creator checks that its errno is still 0. */
  errno = 99;
  s->sp = (uintptr_t)__builtin_frame_address(0);
  return (void *)(uintptr_t)0x1234;
}

/* Needs a process that has created no thread yet: __libc_single_threaded is 1 and the no-manager
   bit is set just until the first pthread_create, and both are checked again straight after it. */
static void case_create_join(void) {
  CHECK_EQ(__libc_single_threaded, 1);
  CHECK(__pthread_manager_request & 0x800); /* no manager yet */
  tls_value = 5;
  errno = 0;
  struct seen s;
  pthread_t t = 0;
  CHECK_EQ(pthread_create(&t, NULL, report_self, &s), 0);
  CHECK_EQ(__libc_single_threaded, 0);
  CHECK(!(__pthread_manager_request & 0x800));
  void *result = NULL;
  CHECK_EQ(pthread_join(t, &result), 0);
  CHECK(result == (void *)(uintptr_t)0x1234);
  CHECK_EQ(s.self, t);
  CHECK(t != pthread_self());
  /* Its own TLS, initialised from the images; its own errno. */
  CHECK_EQ(s.tls_value, 42);
  CHECK_EQ(s.tls_zero, 0);
  CHECK_EQ(tls_value, 5);
  CHECK(s.errno_addr != &errno);
  CHECK_EQ(errno, 0);
  /* The default stack: 0x1fe000 bytes above a 4096-byte guard, outside the initial stack. */
  CHECK(s.sp > 0 && (s.sp < (uintptr_t)&s - 0x1000000 || s.sp > (uintptr_t)&s));
  /* Joined, and freed by the manager soon after: the handle is stale. */
  sleep_us(100);
  CHECK_EQ(pthread_join(t, NULL), ESRCH);
  CHECK_EQ(pthread_detach(t), ESRCH);
  CHECK_EQ(pthread_vq_cap(t), INVALID_CAP);
  CHECK_EQ(pthread_cancel(t), ESRCH);
  /* Cleared so that the check below shows pthread_kill reporting ESRCH through its return value
     alone, with errno left untouched. */
  errno = 0;
  CHECK_EQ(pthread_kill(t, 0), ESRCH);
  CHECK_EQ(pthread_kill(t, SIGUSR1), ESRCH);
  CHECK_EQ(errno, 0);
}

/* The argument is both the sleep in microseconds and the thread's result, so a joiner can tell
   whose value it received. */
static void *sleeper(void *arg) {
  sleep_us((long)(intptr_t)arg);
  return arg;
}

static pthread_t joiner_target;
/* A failed join comes back as a negative number in the pointer, for example -3 for ESRCH, so the
   case can tell it from the 5000 that the target itself returns. */
static void *join_target(void *arg) {
  (void)arg;
  void *r = NULL;
  int e = pthread_join(joiner_target, &r);
  return e ? (void *)(intptr_t)-e : r;
}

static void case_join_errors(void) {
  CHECK_EQ(pthread_join(pthread_self(), NULL), EDEADLK);
  CHECK_EQ(pthread_join(0, NULL), ESRCH);

  pthread_attr_t a;
  pthread_attr_init(&a);
  CHECK_EQ(pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED), 0);
  pthread_t d;
  /* The 2000 us sleep keeps the thread alive for the next two calls. A live detached thread gives
     EINVAL; a handle already freed would give ESRCH. */
  CHECK_EQ(pthread_create(&d, &a, sleeper, (void *)2000), 0);
  CHECK_EQ(pthread_join(d, NULL), EINVAL);
  CHECK_EQ(pthread_detach(d), EINVAL);

  /* Detaching a thread another one joins changes nothing: the join succeeds. */
  CHECK_EQ(pthread_create(&joiner_target, NULL, sleeper, (void *)5000), 0);
  pthread_t j;
  CHECK_EQ(pthread_create(&j, NULL, join_target, NULL), 0);
  /* Gives j time to block in pthread_join while the target, which sleeps 5000 us, is still
     running. */
  sleep_us(1000);
  CHECK_EQ(pthread_detach(joiner_target), 0);
  CHECK_EQ(pthread_join(joiner_target, NULL), EINVAL); /* already joined by j */
  void *r = NULL;
  CHECK_EQ(pthread_join(j, &r), 0);
  CHECK(r == (void *)5000);

  /* Detached after it has ended: freed then. */
  pthread_t e;
  CHECK_EQ(pthread_create(&e, NULL, sleeper, (void *)0), 0);
  /* The thread ends almost at once, but being joinable and not joined it keeps its handle, so the
     detach after this sleep still returns 0 and is what frees it. */
  sleep_us(3000);
  CHECK_EQ(pthread_detach(e), 0);
  sleep_us(1000);
  CHECK_EQ(pthread_vq_cap(e), INVALID_CAP);
  sleep_us(3000); /* the detached sleeper is gone too */
  CHECK_EQ(pthread_vq_cap(d), INVALID_CAP);
}

/* ---- attributes ------------------------------------------------------------------------- */

static void *report_attr(void *arg) {
  /* The attributes are written straight into the creator's variable, which it reads after the
     join. */
  pthread_attr_t *a = arg;
  CHECK_EQ(pthread_getattr_np(pthread_self(), a), 0);
  /* The creator uses this address for range checks and does not read through it, since the frame
     has ended by then. */
  return (void *)__builtin_frame_address(0);
}

static pthread_t initial_thread;
/* Asks for the initial thread's attributes from outside that thread; the argument is the
   pthread_attr_t to fill. */
static void *main_stack_seen(void *arg) {
  CHECK_EQ(pthread_getattr_np(initial_thread, arg), 0);
  return NULL;
}

static void case_attributes(void) {
  initial_thread = pthread_self();
  pthread_attr_t a;
  CHECK_EQ(pthread_attr_init(&a), 0);
  int v;
  size_t z;
  struct sched_param sp;
  CHECK_EQ(pthread_attr_getdetachstate(&a, &v), 0);
  CHECK_EQ(v, PTHREAD_CREATE_JOINABLE);
  CHECK_EQ(pthread_attr_getstacksize(&a, &z), 0);
  CHECK_EQ(z, 0x200000 - 4096);
  CHECK_EQ(pthread_attr_getguardsize(&a, &z), 0);
  CHECK_EQ(z, 4096);
  CHECK_EQ(pthread_attr_getinheritsched(&a, &v), 0);
  CHECK_EQ(v, PTHREAD_INHERIT_SCHED);
  CHECK_EQ(pthread_attr_getscope(&a, &v), 0);
  CHECK_EQ(v, PTHREAD_SCOPE_SYSTEM);

  /* Row i names the call whose result lands in got[i], so the rows must stay in the order of the
     calls below. got takes its size from this table: a call added without a row would write past
     its end. */
  static const struct {
    const char *what;
    int result;
  } refused[] = {{"detach 2", EINVAL},     {"stack 0x3fff", EINVAL}, {"stack 0x200000", EINVAL},
                 {"scope process", ENOTSUP}, {"scope 2", EINVAL},     {"policy 3", EINVAL},
                 {"prio 0", EINVAL},          {"prio 256", EINVAL},   {"inherit 2", EINVAL},
                 {"guard = stack", EINVAL},   {"stack odd", EINVAL}};
  int got[sizeof refused / sizeof refused[0]];
  int n = 0;
  static char buf[0x8000];
  got[n++] = pthread_attr_setdetachstate(&a, 2);
  got[n++] = pthread_attr_setstacksize(&a, 0x3fff);
  got[n++] = pthread_attr_setstacksize(&a, 0x200000);
  got[n++] = pthread_attr_setscope(&a, PTHREAD_SCOPE_PROCESS);
  got[n++] = pthread_attr_setscope(&a, 2);
  got[n++] = pthread_attr_setschedpolicy(&a, 3);
  sp.sched_priority = 0;
  got[n++] = pthread_attr_setschedparam(&a, &sp);
  sp.sched_priority = 256;
  got[n++] = pthread_attr_setschedparam(&a, &sp);
  got[n++] = pthread_attr_setinheritsched(&a, 2);
  /* The guard equals the default stack size of 0x1ff000 bytes, which would leave nothing of the
     stack to run on. */
  got[n++] = pthread_attr_setguardsize(&a, 0x200000 - 4096);
  got[n++] = pthread_attr_setstack(&a, buf + 4, sizeof buf - 8);
  for (int i = 0; i < n; i++)
    if (got[i] != refused[i].result) {
      printf("%s FAIL: %s gives %d\n", case_name, refused[i].what, got[i]);
      failures++;
    }
  /* The lower limit lies exactly here: 0x3fff was refused above and 0x4000 is taken. */
  CHECK_EQ(pthread_attr_setstacksize(&a, 0x4000), 0);

  /* Default attributes as the thread sees them. */
  pthread_attr_t seen;
  pthread_t t;
  void *frame;
  CHECK_EQ(pthread_create(&t, NULL, report_attr, &seen), 0);
  CHECK_EQ(pthread_join(t, &frame), 0);
  pthread_attr_getstacksize(&seen, &z);
  /* One page of 0x1000 bytes less than the 0x1ff000 that pthread_attr_init reported above. */
  CHECK_EQ(z, 0x1fe000);
  pthread_attr_getguardsize(&seen, &z);
  CHECK_EQ(z, 4096);
  void *lo;
  pthread_attr_getstack(&seen, &lo, &z);
  CHECK((char *)frame > (char *)lo && (char *)frame < (char *)lo + z);

  /* A stack of the program's own, and a smaller one with a bigger guard. */
  pthread_attr_init(&a);
  CHECK_EQ(pthread_attr_setstack(&a, buf, sizeof buf), 0);
  CHECK_EQ(pthread_create(&t, &a, report_attr, &seen), 0);
  CHECK_EQ(pthread_join(t, &frame), 0);
  CHECK((char *)frame > buf && (char *)frame < buf + sizeof buf);
  pthread_attr_getstack(&seen, &lo, &z);
  CHECK(lo == buf);
  CHECK_EQ(z, sizeof buf);
  pthread_attr_getguardsize(&seen, &z);
  /* A stack handed in by the program is used whole: the thread reports the same start and size,
     and no guard. */
  CHECK_EQ(z, 0);

  pthread_attr_init(&a);
  CHECK_EQ(pthread_attr_setstacksize(&a, 0x10001), 0);
  CHECK_EQ(pthread_attr_setguardsize(&a, 0x2001), 0);
  CHECK_EQ(pthread_attr_setdetachstate(&a, PTHREAD_CREATE_JOINABLE), 0);
  CHECK_EQ(pthread_create(&t, &a, report_attr, &seen), 0);
  CHECK_EQ(pthread_join(t, NULL), 0);
  pthread_attr_getstacksize(&seen, &z);
  /* Sizes are rounded up to whole pages of 0x1000 bytes: 0x10001 becomes 0x11000 here, and the
     guard of 0x2001 becomes 0x3000 below. */
  CHECK_EQ(z, 0x11000);
  pthread_attr_getguardsize(&seen, &z);
  CHECK_EQ(z, 0x3000);

  /* Explicit scheduling: policy 6 takes the kernel priority itself. */
  pthread_attr_init(&a);
  /* Without explicit scheduling the new thread would inherit its creator's policy and priority,
     and the two values set next would have no effect. */
  CHECK_EQ(pthread_attr_setinheritsched(&a, PTHREAD_EXPLICIT_SCHED), 0);
  CHECK_EQ(pthread_attr_setschedpolicy(&a, 6), 0);
  sp.sched_priority = 9;
  CHECK_EQ(pthread_attr_setschedparam(&a, &sp), 0);
  CHECK_EQ(pthread_create(&t, &a, report_attr, &seen), 0);
  CHECK_EQ(pthread_join(t, NULL), 0);
  pthread_attr_getschedpolicy(&seen, &v);
  CHECK_EQ(v, 6);
  pthread_attr_getschedparam(&seen, &sp);
  CHECK_EQ(sp.sched_priority, 9);
  pthread_attr_getinheritsched(&seen, &v);
  CHECK_EQ(v, PTHREAD_EXPLICIT_SCHED);
  /* A zero handle gives ENOENT here, whereas pthread_join gives ESRCH for it. */
  CHECK_EQ(pthread_getattr_np(0, &seen), ENOENT);

  /* The initial thread's stack is the launcher's 8 MiB region around this frame; asked
     again, from another thread, the same. */
  pthread_attr_t main_attr;
  CHECK_EQ(pthread_getattr_np(pthread_self(), &main_attr), 0);
  pthread_attr_getstack(&main_attr, &lo, &z);
  char here;
  CHECK_EQ(z, 0x800000);
  CHECK(&here > (char *)lo && &here < (char *)lo + z);
  pthread_attr_getguardsize(&main_attr, &z);
  CHECK_EQ(z, 0);
  CHECK_EQ(pthread_create(&t, NULL, main_stack_seen, &seen), 0);
  CHECK_EQ(pthread_join(t, NULL), 0);
  void *lo2;
  size_t z2;
  pthread_attr_getstack(&main_attr, &lo, &z);
  pthread_attr_getstack(&seen, &lo2, &z2);
  CHECK(lo2 == lo && z2 == z);
}

/* ---- scheduling, affinity and the platform calls ------------------------------------------ */

static int started_value;
/* Records which start took effect: the callers pass 1, 2 or 3, so a start that should have been
   refused would show in started_value. */
static void *set_started(void *arg) {
  started_value = (int)(intptr_t)arg;
  return NULL;
}

static int visited;
static pthread_t visit_order[8];
/* Counts beyond the eight entries but stores only the first eight, so unexpected threads show up
   as a wrong count and do not overrun the array. */
static void visit(pthread_t t) {
  if (visited < 8) visit_order[visited] = t;
  visited++;
}

static void case_sched_platform(void) {
  int policy;
  struct sched_param sp;
  CHECK_EQ(pthread_getschedparam(pthread_self(), &policy, &sp), 0);
  CHECK_EQ(policy, 6);
  /* The caller runs at priority 2 under policy 6; the priority of 1 given to the other thread
     further down is chosen to lie below it. */
  CHECK_EQ(sp.sched_priority, 2);
  cpu_set_t set;
  memset(&set, 0, sizeof set);
  CHECK_EQ(pthread_getaffinity_np(pthread_self(), sizeof set, &set), 0);
  CHECK_EQ(*(uint64_t *)&set, ~(uint64_t)0);
  /* The map is read here as one 64-bit word, and a buffer of 4 bytes is refused for reading as
     well as for setting. */
  CHECK_EQ(pthread_getaffinity_np(pthread_self(), 4, &set), EINVAL);
  CHECK_EQ(pthread_setaffinity_np(pthread_self(), 4, &set), EINVAL);

  /* Created but not started: bit 0 of the create flags. */
  pthread_attr_t a;
  pthread_attr_init(&a);
  a.__create_flags = 1;
  pthread_t t;
  CHECK_EQ(pthread_create(&t, &a, set_started, (void *)1), 0);
  /* Long enough for the thread to have run if it had been started; started_value must still be 0
     while the handle already has a capability. */
  sleep_us(2000);
  CHECK_EQ(started_value, 0);
  CHECK(pthread_vq_cap(t) != INVALID_CAP);
  /* A created thread has an empty CPU map until it is given one. */
  CHECK_EQ(pthread_getaffinity_np(t, sizeof set, &set), 0);
  CHECK_EQ(*(uint64_t *)&set, 0);

  visited = 0;
  pthread_vq_for_each_thread(visit);
  /* The walk gives the created thread first and the caller second, and nothing else. */
  CHECK_EQ(visited, 2);
  CHECK_EQ(visit_order[0], t);
  CHECK_EQ(visit_order[1], pthread_self());

  /* sp still holds priority 2 from the query at the top of the case. */
  CHECK_EQ(pthread_setschedparam(t, 1, &sp), EINVAL);
  CHECK_EQ(pthread_setschedparam(t, 2, &(struct sched_param){.sched_priority = -70}), EINVAL);
  /* Below the caller's priority: it runs once the caller sleeps. */
  CHECK_EQ(pthread_setschedparam(t, 6, &(struct sched_param){.sched_priority = 1}), 0);
  CHECK_EQ(pthread_getschedparam(t, &policy, &sp), 0);
  CHECK_EQ(policy, 6);
  CHECK_EQ(sp.sched_priority, 1);
  CHECK_EQ(started_value, 0);
  sleep_us(2000);
  CHECK_EQ(started_value, 1); /* run_thread ran it */
  CHECK_EQ(pthread_join(t, NULL), 0);

  /* A null start routine: started later with pthread_vq_start, once. */
  CHECK_EQ(pthread_create(&t, NULL, NULL, NULL), 0);
  sleep_us(1000);
  CHECK_EQ(pthread_vq_start(t, set_started, (void *)2), 0);
  /* A second start is refused with -16, and with -22 once the thread has been joined and freed.
     Both are negative numbers, unlike the positive errors of the pthread calls. started_value
     staying 2 shows that the refused start did not run. */
  CHECK_EQ(pthread_vq_start(t, set_started, (void *)3), -16);
  CHECK_EQ(pthread_join(t, NULL), 0);
  CHECK_EQ(started_value, 2);
  sleep_us(100);
  CHECK_EQ(pthread_vq_start(t, set_started, (void *)3), -22);

  *(uint64_t *)&set = 1;
  /* The sleep keeps the thread alive while its CPU map is set and read back. */
  CHECK_EQ(pthread_create(&t, NULL, sleeper, (void *)3000), 0);
  CHECK_EQ(pthread_setaffinity_np(t, sizeof set, &set), 0);
  CHECK_EQ(pthread_getaffinity_np(t, sizeof set, &set), 0);
  CHECK_EQ(*(uint64_t *)&set, 1);
  CHECK_EQ(pthread_join(t, NULL), 0);
  sleep_us(100);
  CHECK_EQ(pthread_setschedparam(t, 6, &sp), ESRCH);
}

/* ---- exit ------------------------------------------------------------------------------- */

static void *exit_seven(void *arg) {
  (void)arg;
  /* Lets the initial thread block in pthread_join first, so that exit is called while another
     thread is waiting. */
  sleep_us(1000);
  printf("thread exits\n");
  exit(7);
}

/* exit in a thread other than the initial one ends the program with its status. */
static void case_thread_exit_status(void) {
  pthread_t t;
  CHECK_EQ(pthread_create(&t, NULL, exit_seven, NULL), 0);
  pthread_join(t, NULL);
  /* Would be printed only if exit had ended just the calling thread and let the join return. */
  printf("not reached\n");
}

static void *late_printer(void *arg) {
  /* Sleeps long enough for the initial thread to be in pthread_exit already, so the line appears
     only if the process outlives that call. */
  sleep_us(5000);
  printf("%s\n", (const char *)arg);
  return NULL;
}

static void say_bye(void) { printf("atexit runs\n"); }

/* pthread_exit in the initial thread waits for the other threads, then exits with 0. */
static void case_main_exit_waits(void) {
  pthread_t t;
  atexit(say_bye);
  CHECK_EQ(pthread_create(&t, NULL, late_printer, "last thread done"), 0);
  CHECK_EQ(pthread_detach(t), 0);
  /* The verdict is printed here because pthread_exit does not return to the caller that would
     otherwise print it. */
  printf("%s %s\n", case_name, failures ? "FAILED" : "ok");
  pthread_exit(NULL);
}

/* ---- clean-up handlers and key destructors ------------------------------------------------ */

static char order[64];
/* Handlers append one character each, so the string in order records the sequence in which they
   ran. */
static void note(void *arg) { strcat(order, arg); }

static void nested_then_exit(void) {
  pthread_cleanup_push(note, "1");
  pthread_cleanup_push(note, "2");
  pthread_cleanup_push(note, "3");
  pthread_exit((void *)9);
  /* The pops are not reached after pthread_exit, but POSIX allows push and pop to be macros that
     open and close a block, so each push needs its pop in the same function. */
  pthread_cleanup_pop(0);
  pthread_cleanup_pop(0);
  pthread_cleanup_pop(0);
}

static void *cleanup_thread(void *arg) {
  (void)arg;
  pthread_cleanup_push(note, "0");
  {
    pthread_cleanup_push(note, "x");
    pthread_cleanup_pop(0); /* popped: never runs */
  }
  /* The exit happens one function deeper than the push of \"0\", so the handlers of both frames
     must run, which gives \"3210\". */
  nested_then_exit();
  pthread_cleanup_pop(0);
  return NULL;
}

/* Both values must be non-null, because a key's destructor is called at thread end only for a
   non-null value; the creator therefore passes the address of a variable. */
static void *keys_thread(void *arg) {
  CHECK_EQ(pthread_setspecific(again_key, arg), 0);
  CHECK_EQ(pthread_setspecific(plain_key, arg), 0);
  return NULL;
}

/* Sets a non-null value and sleeps 3000 us; the creator deletes the key after about 1000 us, so
   the read at the end must find null. */
static void *key_holder(void *arg) {
  pthread_key_t k = (pthread_key_t)(uintptr_t)arg;
  pthread_setspecific(k, &k);
  sleep_us(3000);
  return pthread_getspecific(k);
}

static void case_cleanup_keys(void) {
  pthread_t t;
  void *r;
  CHECK_EQ(pthread_create(&t, NULL, cleanup_thread, NULL), 0);
  CHECK_EQ(pthread_join(t, &r), 0);
  CHECK(r == (void *)9);
  /* Every handler ran, innermost first. */
  CHECK_EQ(strcmp(order, "3210"), 0);
  if (strcmp(order, "3210")) printf("order %s\n", order);

  CHECK_EQ(pthread_key_create(&again_key, destr_again), 0);
  CHECK_EQ(pthread_key_create(&plain_key, destr_plain), 0);
  static int key_value;
  CHECK_EQ(pthread_create(&t, NULL, keys_thread, &key_value), 0);
  CHECK_EQ(pthread_join(t, NULL), 0);
  CHECK_EQ(again_calls, 4);
  CHECK_EQ(plain_calls, 1);

  /* Deleting a key clears it in every live thread. */
  pthread_key_t k;
  CHECK_EQ(pthread_key_create(&k, NULL), 0);
  CHECK_EQ(pthread_create(&t, NULL, key_holder, (void *)(uintptr_t)k), 0);
  sleep_us(1000);
  CHECK_EQ(pthread_key_delete(k), 0);
  CHECK_EQ(pthread_join(t, &r), 0);
  CHECK(r == NULL);
}

/* ---- cancellation ----------------------------------------------------------------------- */

static pthread_mutex_t cm = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cc = PTHREAD_COND_INITIALIZER;
static volatile int cleanup_held_mutex;
/* Progress flag polled by the case. Most threads set it to 1 once they are about to be
   cancellable; disabled_then_async steps it through 1 to 4 with the case, and 99 marks code that
   should not be reached. */
static volatile int reached;

static void unlock_cm(void *arg) {
  (void)arg;
  /* The mutex is of the default type, so trylock gives EBUSY even to its owner. EBUSY thus shows
     that the cancelled wait took the mutex back before running the handler. If trylock succeeds
     instead, the unlock below still leaves the mutex free. */
  cleanup_held_mutex = pthread_mutex_trylock(&cm) == EBUSY;
  pthread_mutex_unlock(&cm);
}

static void *wait_cond(void *arg) {
  int timed = (int)(intptr_t)arg;
  pthread_mutex_lock(&cm);
  pthread_cleanup_push(unlock_cm, NULL);
  reached = 1;
  /* The loop and the one-second deadline make sure that neither a wake-up nor a timeout ends the
     thread, which leaves cancellation as the way out. */
  for (;;) {
    if (timed) {
      struct timespec at = rt_in(1000000);
      pthread_cond_timedwait(&cc, &cm, &at);
    } else {
      pthread_cond_wait(&cc, &cm);
    }
  }
  pthread_cleanup_pop(1);
  return NULL;
}

static pthread_t join_forever_target;
static void *wait_join(void *arg) {
  (void)arg;
  reached = 1;
  /* The cancelled joiner must leave its target joinable: case_cancel joins that same thread itself
     at its end. */
  pthread_join(join_forever_target, NULL);
  return NULL;
}

static void *wait_testcancel(void *arg) {
  (void)arg;
  reached = 1;
  for (;;) {
    /* sleep_us is no cancellation point, so a pending cancel takes effect in the
       pthread_testcancel below. */
    sleep_us(100);
    pthread_testcancel();
  }
  return NULL;
}

static volatile unsigned long spins;
static volatile int async_cleaned;
static void count_cleanup(void *arg) { ++*(volatile int *)arg; }

static void *busy_async(void *arg) {
  (void)arg;
  pthread_cleanup_push(count_cleanup, (void *)&async_cleaned);
  pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, NULL);
  /* Set after the type is changed, so the cancel is sent when asynchronous cancellation is already
     in force; the loop below makes no call that could act on a deferred one. */
  reached = 1;
  for (;;) spins++;
  pthread_cleanup_pop(0);
  return NULL;
}

/* Asynchronous cancellation of itself ends the thread in pthread_cancel. */
static void *cancel_self_async(void *arg) {
  (void)arg;
  pthread_cleanup_push(count_cleanup, (void *)&async_cleaned);
  pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, NULL);
  pthread_cancel(pthread_self());
  /* Reached only if pthread_cancel returned; the case expects reached to be still 0. */
  reached = 99;
  pthread_cleanup_pop(0);
  return NULL;
}

/* Switching cancellation off and on in a busy loop of the asynchronous type: the thread
   ends only where it was cancellable, and its handler sees that. */
static volatile int in_disabled, ended_in_disabled = -1;
static void note_region(void *arg) {
  (void)arg;
  /* Keeps the region the thread was in when it ended: 0 is right, 1 means it was cancelled while
     disabled, and the initial -1 means the handler did not run. */
  ended_in_disabled = in_disabled;
}
static void *toggle_async(void *arg) {
  (void)arg;
  pthread_cleanup_push(note_region, NULL);
  pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, NULL);
  reached = 1;
  for (;;) {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL);
    /* The flag goes up after cancellation is disabled and down before it is enabled again. In the
       other order a rightful cancel could arrive with the flag still at 1 and be counted as a
       failure. */
    in_disabled = 1;
    for (int i = 0; i < 50; i++) spins++;
    in_disabled = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, NULL);
    for (int i = 0; i < 50; i++) spins++;
  }
  pthread_cleanup_pop(0);
  return NULL;
}

/* Cancelled while its clean-up handler runs in pthread_exit: the handler runs to its end,
   once, and the exit value stays. */
static volatile int exit_handler_runs, cancel_sent;
static void slow_exit_handler(void *arg) {
  (void)arg;
  /* One is added on entry and ten at the end, so a single full run gives 11, a run cut short gives
     1 and a second entry gives at least 12. */
  exit_handler_runs++;
  reached = 1;
  while (!cancel_sent) spins++;
  exit_handler_runs += 10;
}
static void *exit_async(void *arg) {
  (void)arg;
  pthread_cleanup_push(slow_exit_handler, NULL);
  pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, NULL);
  pthread_exit((void *)77);
  pthread_cleanup_pop(0);
  return NULL;
}

/* Handshake through reached: 1 means cancellation is disabled, 2 comes from the case once the
   cancel is sent, 3 means the thread outlived it, and 4 would mean that enabling it again did not
   end the thread. */
static void *disabled_then_async(void *arg) {
  (void)arg;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL);
  reached = 1;
  while (reached != 2) sleep_us(100);
  reached = 3;
  /* Pending since the cancel: enabling it with the asynchronous type ends the thread. */
  pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, NULL);
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, NULL);
  reached = 4;
  return NULL;
}

static void case_cancel(void) {
  static const struct {
    const char *point;
    void *(*fn)(void *);
    void *arg;
    int holds_mutex; /* the clean-up handler finds the mutex held again */
  } points[] = {
      {"pthread_cond_wait", wait_cond, (void *)0, 1},
      {"pthread_cond_timedwait", wait_cond, (void *)1, 1},
      {"pthread_join", wait_join, NULL, 0},
      {"pthread_testcancel", wait_testcancel, NULL, 0},
      {"asynchronous busy loop", busy_async, NULL, 0},
  };
  /* Sleeps 50 ms, far longer than wait_join needs to be blocked on it and cancelled. */
  CHECK_EQ(pthread_create(&join_forever_target, NULL, sleeper, (void *)50000), 0);
  for (unsigned i = 0; i < sizeof points / sizeof points[0]; i++) {
    reached = 0;
    cleanup_held_mutex = 0;
    pthread_t t;
    CHECK_EQ(pthread_create(&t, NULL, points[i].fn, points[i].arg), 0);
    while (!reached) sleep_us(200);
    /* reached is set shortly before the wait itself, so this pause lets the thread get into the
       blocking call and the cancel find it there. */
    sleep_us(500);
    CHECK_EQ(pthread_cancel(t), 0);
    CHECK_EQ(pthread_cancel(t), 0); /* already pending */
    void *r = NULL;
    int e = pthread_join(t, &r);
    if (e != 0 || r != PTHREAD_CANCELED || cleanup_held_mutex != points[i].holds_mutex) {
      printf("%s FAIL: %s: join %d result %p mutex %d\n", case_name, points[i].point, e, r,
             cleanup_held_mutex);
      failures++;
    }
  }
  CHECK(spins > 0);
  /* Of the threads in the table only busy_async pushes count_cleanup, so its handler ran once;
     cancel_self_async brings the count to 2 below. */
  CHECK_EQ(async_cleaned, 1);
  /* Taking the mutex succeeds only if the handlers of both cancelled waiters released it. */
  CHECK_EQ(pthread_mutex_trylock(&cm), 0);
  pthread_mutex_unlock(&cm);

  void *r = NULL;
  pthread_t t;
  reached = 0;
  CHECK_EQ(pthread_create(&t, NULL, cancel_self_async, NULL), 0);
  CHECK_EQ(pthread_join(t, &r), 0);
  CHECK(r == PTHREAD_CANCELED);
  CHECK_EQ(async_cleaned, 2);
  CHECK_EQ(reached, 0);

  for (int round = 0; round < 8; round++) {
    reached = 0;
    ended_in_disabled = -1;
    CHECK_EQ(pthread_create(&t, NULL, toggle_async, NULL), 0);
    while (!reached) sleep_us(200);
    /* Moves the cancel to a different place in the loop each round. One pass adds 100 spins and
       each round waits 337 more, from at least 1000 in round 0 to 3359 in round 7, so the offset
       within a pass shifts by 37. */
    for (unsigned long until = spins + 1000 + 337 * round; spins < until;) sleep_us(7);
    CHECK_EQ(pthread_cancel(t), 0);
    CHECK_EQ(pthread_join(t, &r), 0);
    CHECK(r == PTHREAD_CANCELED);
    CHECK_EQ(ended_in_disabled, 0);
  }

  reached = 0;
  CHECK_EQ(pthread_create(&t, NULL, exit_async, NULL), 0);
  while (!reached) sleep_us(200);
  CHECK_EQ(pthread_cancel(t), 0);
  /* Set after pthread_cancel has returned, so the handler is still spinning when the cancel
     arrives. */
  cancel_sent = 1;
  CHECK_EQ(pthread_join(t, &r), 0);
  CHECK(r == (void *)77);
  CHECK_EQ(exit_handler_runs, 11);

  /* Disabled: only pending; enabled later with the asynchronous type it acts at once. */
  reached = 0;
  CHECK_EQ(pthread_create(&t, NULL, disabled_then_async, NULL), 0);
  while (!reached) sleep_us(200);
  CHECK_EQ(pthread_cancel(t), 0);
  reached = 2;
  CHECK_EQ(pthread_join(t, &r), 0);
  CHECK(r == PTHREAD_CANCELED);
  CHECK_EQ(reached, 3);

  CHECK_EQ(pthread_cancel(join_forever_target), 0);
  CHECK_EQ(pthread_join(join_forever_target, &r), 0);
  CHECK(r == (void *)50000); /* a sleep is no cancellation point */
}

/* ---- timed waits on the realtime clock ---------------------------------------------------- */

static void case_realtime_deadlines(void) {
  /* Realtime far ahead of the kernel clock: relative timeouts still last their time. */
  struct timespec later = {1700000000, 0};
  CHECK_EQ(clock_settime(CLOCK_REALTIME, &later), 0);
  uint64_t t0 = mono_us();
  CHECK_EQ(poll(NULL, 0, 50), 0);
  uint64_t d = mono_us() - t0;
  /* A relative wait may not end early and may be at most 1 ms late. A timeout computed from the
     realtime clock would miss this window by far, as that clock was just moved. */
  CHECK(d >= 50000 && d < 51000);

  t0 = mono_us();
  struct timeval tv = {0, 50000};
  CHECK_EQ(select(0, NULL, NULL, NULL, &tv), 0);
  d = mono_us() - t0;
  CHECK(d >= 50000 && d < 51000);

  pthread_mutex_lock(&cm);
  struct timespec at = rt_in(50000);
  t0 = mono_us();
  CHECK_EQ(pthread_cond_timedwait(&cc, &cm, &at), ETIMEDOUT);
  d = mono_us() - t0;
  /* The absolute deadline is allowed 1 ms on either side, unlike the relative waits above. */
  CHECK(d >= 49000 && d < 51000);

  /* Deadlines long past, negative seconds included, time out at once. */
  static const struct timespec past[] = {{-1, 0}, {-100000, 5}, {0, 0}, {1, 0}, {1699999999, 0}};
  for (unsigned i = 0; i < sizeof past / sizeof past[0]; i++) {
    t0 = mono_us();
    /* The wait returns with the mutex held on a timeout too, so the loop can go straight on to the
       next deadline and unlock once after the last. */
    CHECK_EQ(pthread_cond_timedwait(&cc, &cm, &past[i]), ETIMEDOUT);
    CHECK(mono_us() - t0 < 1000);
  }
  pthread_mutex_unlock(&cm);
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  /* The same thread holds the mutex and then asks for it again. Being of the default type, it must
     wait until the deadline and give ETIMEDOUT, not an immediate EDEADLK. */
  pthread_mutex_lock(&m);
  for (unsigned i = 0; i < sizeof past / sizeof past[0]; i++) {
    t0 = mono_us();
    CHECK_EQ(pthread_mutex_timedlock(&m, &past[i]), ETIMEDOUT);
    CHECK(mono_us() - t0 < 1000);
  }
  at = rt_in(20000);
  t0 = mono_us();
  CHECK_EQ(pthread_mutex_timedlock(&m, &at), ETIMEDOUT);
  d = mono_us() - t0;
  CHECK(d >= 19000 && d < 21000);
  pthread_mutex_unlock(&m);

  /* Realtime set behind the kernel clock. */
  struct timespec early = {0, 0};
  CHECK_EQ(clock_settime(CLOCK_REALTIME, &early), 0);
  t0 = mono_us();
  CHECK_EQ(poll(NULL, 0, 30), 0);
  d = mono_us() - t0;
  CHECK(d >= 30000 && d < 31000);

  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  clockid_t clk = -1;
  CHECK_EQ(pthread_condattr_getclock(&ca, &clk), 0);
  CHECK_EQ(clk, CLOCK_REALTIME);
  /* Condition variables take the realtime clock only, so a deadline passed to them must come from
     CLOCK_REALTIME, as rt_in makes it. */
  CHECK_EQ(pthread_condattr_setclock(&ca, CLOCK_MONOTONIC), EINVAL);
  CHECK_EQ(pthread_condattr_setclock(&ca, CLOCK_REALTIME), 0);
  CHECK_EQ(pthread_atfork(NULL, NULL, NULL), 0);
}

/* ---- a poll woken by gsignal from another thread ------------------------------------------ */

static void *wake_poll(void *arg) {
  (void)arg;
  sleep_us(3000);
  CHECK_EQ(gsignal(SIGURG), 0);
  return NULL;
}

static void case_gsignal_wakes(void) {
  pthread_t t;
  /* Taken before the thread is created, so the upper bound of 21 ms covers the creation as well as
     the 20 ms poll; the wake-up comes about 3 ms in. */
  uint64_t t0 = mono_us();
  CHECK_EQ(pthread_create(&t, NULL, wake_poll, NULL), 0);
  /* A wake-up with nothing ready rescans and sleeps on; the poll ends at its timeout. */
  CHECK_EQ(poll(NULL, 0, 20), 0);
  uint64_t d = mono_us() - t0;
  CHECK(d >= 20000 && d < 21000);
  CHECK_EQ(pthread_join(t, NULL), 0);
}

/* ---- churn ------------------------------------------------------------------------------ */

static void *nothing(void *arg) { return arg; }

/* Creates threads that are joined and then threads that are detached, and compares free slots,
   heap bytes in use and the next handle with the figures taken after the warm-up. Without the
   warm-up, memory obtained once for good would look like a leak. */
static void case_churn(int cycles) {
  pthread_t first;
  /* Warm up: the manager, the first UTCBs, the heap's first growth. */
  CHECK_EQ(pthread_create(&first, NULL, nothing, NULL), 0);
  CHECK_EQ(pthread_join(first, NULL), 0);
  int slots = free_slots();
  size_t heap = mallinfo().uordblks;

  pthread_attr_t detached;
  pthread_attr_init(&detached);
  pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
  for (int i = 0; i < cycles; i++) {
    pthread_t t;
    void *r;
    /* The order of the conditions matters: r is read only after the join has succeeded and set it. */
    if (pthread_create(&t, NULL, nothing, (void *)(intptr_t)i) || pthread_join(t, &r) ||
        r != (void *)(intptr_t)i) {
      printf("%s FAIL: joined cycle %d\n", case_name, i);
      failures++;
      break;
    }
  }
  for (int i = 0; i < cycles; i++) {
    pthread_t t;
    if (pthread_create(&t, &detached, nothing, NULL)) {
      printf("%s FAIL: detached cycle %d\n", case_name, i);
      failures++;
      break;
    }
    /* Let it end before the next one, so that at most a few live at once. */
    if (i % 8 == 7) sleep_us(200);
  }
  /* Nobody joins the detached threads, so the last of them need time to end and be freed before
     the figures are compared. */
  sleep_us(5000);
  /* Everything came back: the next thread reuses the first UTCB. */
  pthread_t again;
  CHECK_EQ(pthread_create(&again, NULL, nothing, NULL), 0);
  CHECK_EQ(pthread_join(again, NULL), 0);
  sleep_us(100); /* the manager frees it */
  /* The handle value itself is reused, so a stale pthread_t can come to name a newer thread. */
  CHECK_EQ(again, first);
  CHECK_EQ(free_slots(), slots);
  CHECK_EQ(mallinfo().uordblks, heap);
}

static void case_churn_small(void) { case_churn(20); }
static void case_churn_large(void) { case_churn(10000); }


/* ---- creation refused by the kernel, the UTCB pool growing -------------------------------- */

static void case_create_refused(void) {
  pthread_t t;
  CHECK_EQ(pthread_create(&t, NULL, nothing, NULL), 0);
  CHECK_EQ(pthread_join(t, NULL), 0);
  int slots = free_slots();
  size_t heap = mallinfo().uordblks;
  /* Round-robin priority 200 maps to kernel priority 264, which the scheduler refuses: the
     negated outcome comes back and everything obtained is given back. */
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setinheritsched(&a, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&a, 2);
  pthread_attr_setschedparam(&a, &(struct sched_param){.sched_priority = 200});
  pthread_t bad = 0;
  CHECK_EQ(pthread_create(&bad, &a, nothing, NULL), 22);
  /* The handle is written only when creation succeeds; a failed call leaves the caller's 0. */
  CHECK_EQ(bad, 0);
  CHECK_EQ(free_slots(), slots);
  CHECK_EQ(mallinfo().uordblks, heap);
  pthread_t again;
  CHECK_EQ(pthread_create(&again, NULL, nothing, NULL), 0);
  CHECK_EQ(again, t); /* the UTCB went back to the pool */
  CHECK_EQ(pthread_join(again, NULL), 0);
}

enum { MANY = 70 };
static pthread_mutex_t gate_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gate_cond = PTHREAD_COND_INITIALIZER;
/* Both change under gate_mutex; the case polls gate_waiting without the mutex and therefore loads
   it atomically. */
static int gate_open, gate_waiting;

static void *wait_at_gate(void *arg) {
  pthread_mutex_lock(&gate_mutex);
  gate_waiting++;
  while (!gate_open) pthread_cond_wait(&gate_cond, &gate_mutex);
  pthread_mutex_unlock(&gate_mutex);
  return arg;
}

/* More threads alive than the initial UTCB area holds. */
static void case_many_alive(void) {
  static pthread_t t[MANY];
  for (int i = 0; i < MANY; i++) CHECK_EQ(pthread_create(&t[i], NULL, wait_at_gate, (void *)(intptr_t)i), 0);
  while (__atomic_load_n(&gate_waiting, __ATOMIC_ACQUIRE) < MANY) sleep_us(1000);
  /* Each counted thread gives up the mutex only by waiting on the condition. Once the count is 70
     and the mutex is taken here, they are all waiting, and the broadcast reaches each of them. */
  pthread_mutex_lock(&gate_mutex);
  gate_open = 1;
  pthread_cond_broadcast(&gate_cond);
  pthread_mutex_unlock(&gate_mutex);
  for (int i = 0; i < MANY; i++) {
    void *r;
    CHECK_EQ(pthread_join(t[i], &r), 0);
    CHECK(r == (void *)(intptr_t)i);
  }
}

/* ---- stress: mutexes of every kind, a producer/consumer condition ------------------------- */

struct stress {
  pthread_mutex_t m;
  /* Repeats the type given to the mutex, so that the workers know when to lock it twice. */
  int kind;
  long counter;     /* changed only under m */
  int inside;       /* threads inside the critical section: never above 1 */
  int max_inside;
  int ops;
};

static void *mutex_worker(void *arg) {
  struct stress *s = arg;
  for (int i = 0; i < s->ops; i++) {
    CHECK_EQ(pthread_mutex_lock(&s->m), 0);
    if (s->kind == PTHREAD_MUTEX_RECURSIVE) CHECK_EQ(pthread_mutex_lock(&s->m), 0);
    int in = ++s->inside;
    if (in > s->max_inside) s->max_inside = in;
    /* The increment is split into a read and a later write, with a yield between them in every
       seventh pass. If two threads were ever inside together, one update would be lost and the
       final counter would fall short. */
    long c = s->counter;
    if (i % 7 == 0) sched_yield(); /* hand the CPU over inside the section now and then */
    s->counter = c + 1;
    s->inside--;
    if (s->kind == PTHREAD_MUTEX_RECURSIVE) CHECK_EQ(pthread_mutex_unlock(&s->m), 0);
    CHECK_EQ(pthread_mutex_unlock(&s->m), 0);
  }
  return NULL;
}

static void case_mutex_stress(void) {
  static const struct {
    int kind, threads, ops, prio_spread;
  } runs[] = {
      {PTHREAD_MUTEX_NORMAL, 4, 500, 0},     {PTHREAD_MUTEX_RECURSIVE, 4, 500, 0},
      {PTHREAD_MUTEX_ERRORCHECK, 4, 500, 0}, {PTHREAD_MUTEX_ADAPTIVE_NP, 4, 500, 0},
      {PTHREAD_MUTEX_NORMAL, 6, 300, 1},     {PTHREAD_MUTEX_RECURSIVE, 6, 300, 1},
      {PTHREAD_MUTEX_ERRORCHECK, 6, 300, 1}, {PTHREAD_MUTEX_ADAPTIVE_NP, 6, 300, 1},
  };
  for (unsigned r = 0; r < sizeof runs / sizeof runs[0]; r++) {
    static struct stress s;
    /* The same object serves each run; it can be wiped because the previous run joined its workers
       and destroyed the mutex. */
    memset(&s, 0, sizeof s);
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_settype(&ma, runs[r].kind);
    pthread_mutex_init(&s.m, &ma);
    s.kind = runs[r].kind;
    s.ops = runs[r].ops;
    pthread_t t[8];
    for (int i = 0; i < runs[r].threads; i++) {
      pthread_attr_t a;
      pthread_attr_init(&a);
      if (runs[r].prio_spread) {
        /* Kernel priorities 1..3 around the caller's 2: preemption inside the section. */
        pthread_attr_setinheritsched(&a, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&a, 6);
        /* Threads 0 to 5 get the priorities 1, 2, 3, 1, 2, 3. */
        pthread_attr_setschedparam(&a, &(struct sched_param){.sched_priority = 1 + i % 3});
      }
      CHECK_EQ(pthread_create(&t[i], &a, mutex_worker, &s), 0);
    }
    for (int i = 0; i < runs[r].threads; i++) CHECK_EQ(pthread_join(t[i], NULL), 0);
    /* Four threads of 500 passes must give 2000, and six of 300 must give 1800. */
    if (s.counter != (long)runs[r].threads * runs[r].ops || s.max_inside != 1) {
      printf("%s FAIL: run %u: counter %ld, at most %d inside\n", case_name, r, s.counter,
             s.max_inside);
      failures++;
    }
    CHECK_EQ(pthread_mutex_destroy(&s.m), 0);
  }
}

/* Four slots for 6000 items keep the ring small, so that producers and consumers often have to
   wait for each other. */
enum { SLOTS = 4, ITEMS = 2000, PRODUCERS = 3, CONSUMERS = 3 };
static struct {
  pthread_mutex_t m;
  pthread_cond_t not_full, not_empty;
  int buf[SLOTS];
  /* head is the index of the oldest item and count the number held, so the next free slot is (head
     + count) % SLOTS: with head 3 and count 2 that is slot 1. */
  int head, count, produced_left;
  long long sum_in, sum_out;
  int taken;
} pc = {.m = PTHREAD_MUTEX_INITIALIZER, .not_full = PTHREAD_COND_INITIALIZER, .not_empty = PTHREAD_COND_INITIALIZER};

static void *producer(void *arg) {
  int base = (int)(intptr_t)arg;
  for (int i = 0; i < ITEMS; i++) {
    /* Gives each item a number of its own: producer 0 makes 1 to 2000, producer 1 makes 2001 to
       4000 and producer 2 makes 4001 to 6000. */
    int v = base * ITEMS + i + 1;
    pthread_mutex_lock(&pc.m);
    while (pc.count == SLOTS) pthread_cond_wait(&pc.not_full, &pc.m);
    pc.buf[(pc.head + pc.count) % SLOTS] = v;
    pc.count++;
    pc.sum_in += v;
    pthread_cond_signal(&pc.not_empty);
    pthread_mutex_unlock(&pc.m);
  }
  return NULL;
}

static void *consumer(void *arg) {
  (void)arg;
  for (;;) {
    pthread_mutex_lock(&pc.m);
    while (pc.count == 0 && pc.taken < PRODUCERS * ITEMS) pthread_cond_wait(&pc.not_empty, &pc.m);
    if (pc.count == 0) { /* everything taken */
      pthread_mutex_unlock(&pc.m);
      return NULL;
    }
    int v = pc.buf[pc.head];
    pc.head = (pc.head + 1) % SLOTS;
    pc.count--;
    pc.taken++;
    pc.sum_out += v;
    /* After the last item no producer signals not_empty again. Consumers still waiting on the
       empty ring must all be woken here to see that taken has reached 6000, or they would wait for
       ever and the joins with them. */
    if (pc.taken == PRODUCERS * ITEMS) pthread_cond_broadcast(&pc.not_empty);
    pthread_cond_signal(&pc.not_full);
    pthread_mutex_unlock(&pc.m);
  }
}

/* Every item produced is consumed once; a lost wake-up would leave a thread waiting for
   ever, which the simulator reports as a deadlock. */
static void case_cond_producer_consumer(void) {
  pthread_t p[PRODUCERS], c[CONSUMERS];
  for (int i = 0; i < CONSUMERS; i++) CHECK_EQ(pthread_create(&c[i], NULL, consumer, NULL), 0);
  for (int i = 0; i < PRODUCERS; i++)
    CHECK_EQ(pthread_create(&p[i], NULL, producer, (void *)(intptr_t)i), 0);
  for (int i = 0; i < PRODUCERS; i++) CHECK_EQ(pthread_join(p[i], NULL), 0);
  for (int i = 0; i < CONSUMERS; i++) CHECK_EQ(pthread_join(c[i], NULL), 0);
  CHECK_EQ(pc.taken, PRODUCERS * ITEMS);
  CHECK_EQ(pc.sum_out, pc.sum_in);
  long long n = PRODUCERS * ITEMS;
  /* The numbers 1 to 6000 add up to 18003000. Checking the input sum as well catches an error that
     would change both sums alike. */
  CHECK_EQ(pc.sum_in, n * (n + 1) / 2);
  /* With the threads joined, neither condition variable may still have a waiter queued. */
  CHECK(pc.not_full.__c_waiting == NULL && pc.not_empty.__c_waiting == NULL);
}

/* pthread_kill raises an exception in the other thread; the simulator reports it there. */
static void *wait_long(void *arg) {
  sleep_us(100000);
  return arg;
}

static void case_kill_other(void) {
  pthread_t t;
  CHECK_EQ(pthread_create(&t, NULL, wait_long, NULL), 0);
  sleep_us(1000);
  /* Signal 0 sends nothing and only checks that the thread exists. */
  CHECK_EQ(pthread_kill(t, 0), 0);
  /* The next call is expected to end the program, so buffered output has to be written out first. */
  fflush(stdout);
  pthread_kill(t, SIGUSR1);
  sleep_us(1000);
  printf("not reached\n");
}

/* A case can be run only if it has a row here, and its name is the argv[1] that picks it. One run
   takes one case, so a case may count on a process in which no other has created threads. */
static const struct test_case cases[] = {
    {"create_join", case_create_join},
    {"join_errors", case_join_errors},
    {"attributes", case_attributes},
    {"sched_platform", case_sched_platform},
    {"thread_exit_status", case_thread_exit_status},
    {"main_exit_waits", case_main_exit_waits},
    {"cleanup_keys", case_cleanup_keys},
    {"cancel", case_cancel},
    {"realtime_deadlines", case_realtime_deadlines},
    {"gsignal_wakes", case_gsignal_wakes},
    {"churn_small", case_churn_small},
    {"churn_large", case_churn_large},
    {"create_refused", case_create_refused},
    {"many_alive", case_many_alive},
    {"mutex_stress", case_mutex_stress},
    {"cond_producer_consumer", case_cond_producer_consumer},
    {"kill_other", case_kill_other},
};

int main(int argc, char **argv) {
  return run_named_case(argc, argv, "thread_life", cases, sizeof cases / sizeof cases[0]);
}
