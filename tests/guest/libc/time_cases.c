/* Clocks and sleeping on our C library. argv[1] picks the case:
   clocks   the clock tables, setting realtime, the fixed answers
   sleeps   nanosleep's argument checks and the sleeps of nanosleep, usleep, sleep and
            sched_yield, in an order the host test reads back from the trace
   convert  both readers on chosen kernel clock values: the program points vq_global_kip at
            a page of its own whose clock routine returns them */
#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <vq/sys/kip.h>

/* Reports as text, so measured times, which differ from run to run, are reduced to 0 or 1 by
   comparing them with a bound. main runs one case and returns 99 for a name it does not know. The
   cases act on state inside the library: case_clocks moves the realtime offset through
   clock_settime, and case_convert writes that offset and the page pointer directly. case_clocks
   also builds on its own earlier steps, so its order matters, and it counts on an offset that
   nothing has set yet. */
extern int64_t __libc_vq_rt_clock_offset;
extern void *vq_global_kip;

#include "call_report.h"

/* Drops what is below a microsecond. The cast comes before the multiplication, so the arithmetic
   is unsigned: {2000, 500000000} gives 2000500000. */
static uint64_t us_of(const struct timespec *ts) {
  return (uint64_t)ts->tv_sec * 1000000u + (uint64_t)ts->tv_nsec / 1000u;
}

/* Ignores the result of clock_gettime, so pass only clocks that can be read; after a refusal ts
   would be uninitialised. */
static uint64_t read_us(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return us_of(&ts);
}

static int case_clocks(void) {
  char what[64];
  static const int ids[] = {-1, 0, 1, 2, 3, 4, INT_MIN};
  for (unsigned i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
    /* -7 marks an untouched structure: the range line below appears only if the call stored a
       time. */
    struct timespec ts = {-7, -7};
    snprintf(what, sizeof what, "clock_gettime(%d)", ids[i]);
    CALL(what, clock_gettime(ids[i], &ts));
    if (ts.tv_sec != -7) printf("  nanoseconds in range: %d\n", ts.tv_nsec >= 0 && ts.tv_nsec < 1000000000);
  }
  /* 0 is left out because setting CLOCK_REALTIME here would spoil the agreement check that
     follows. */
  static const int set_ids[] = {-1, 1, 2, 3, 4};
  for (unsigned i = 0; i < sizeof set_ids / sizeof set_ids[0]; ++i) {
    struct timespec ts = {5, 0};
    snprintf(what, sizeof what, "clock_settime(%d)", set_ids[i]);
    CALL(what, clock_settime(set_ids[i], &ts));
  }

  /* Realtime is read first, so mono - rt is the small time between the reads. If monotonic were
     behind, the unsigned difference would wrap to a huge number and print 0. */
  uint64_t rt = read_us(CLOCK_REALTIME), mono = read_us(CLOCK_MONOTONIC);
  printf("realtime and monotonic agree before setting: %d\n", mono - rt < 100);

  struct timespec set = {1000, 0};
  uint64_t mono_before = read_us(CLOCK_MONOTONIC);
  CALL("clock_settime(CLOCK_REALTIME, {1000, 0})", clock_settime(CLOCK_REALTIME, &set));
  rt = read_us(CLOCK_REALTIME);
  mono = read_us(CLOCK_MONOTONIC);
  printf("realtime - 1000 s below 100 us: %d\n", rt >= 1000000000u && rt - 1000000000u < 100);
  printf("monotonic went on from %s: %d\n", "before", mono >= mono_before && mono - mono_before < 100);
  /* mono was read after rt, so the sum may run ahead by the time between the two reads. The cast
     lets a negative offset add correctly modulo 2^64. */
  printf("offset + monotonic is realtime: %d\n",
         (uint64_t)__libc_vq_rt_clock_offset + mono - rt < 100);
  time_t t = 0;
  /* The comma operator makes time(&t) store before t is read. */
  printf("time: %ld stored %ld\n", (long)time(NULL), (long)(time(&t), t));
  /* Start values that a correct call must replace: -1 fails the range test, and 55 would show up
     in the output. */
  struct timeval tv = {0, -1};
  struct timezone tz = {55, 55};
  CALL("gettimeofday", gettimeofday(&tv, &tz));
  printf("  %ld s, usec in range %d, tz %d %d\n", (long)tv.tv_sec, tv.tv_usec >= 0 && tv.tv_usec < 100,
         tz.tz_minuteswest, tz.tz_dsttime);
  /* The window counts from the clock_settime above, so all calls since then share the 100 us of
     slack with the sleep. */
  usleep(5000);
  rt = read_us(CLOCK_REALTIME);
  printf("after usleep(5000): realtime - 1000 s in [5000, 5100): %d\n",
         rt - 1000000000u >= 5000 && rt - 1000000000u < 5100);

  /* The microseconds of the set value count; negative results of the offset wrap. */
  struct timespec later = {2000, 500000000};
  clock_settime(CLOCK_REALTIME, &later);
  rt = read_us(CLOCK_REALTIME);
  printf("set {2000, 500000000}: realtime - 2000.5 s below 100 us: %d\n",
         rt >= 2000500000u && rt - 2000500000u < 100);
  /* Monotonic time is past 5000 us after the sleep, so a realtime of 0 needs a negative offset: at
     6000 us it is about -6000. */
  struct timespec zero = {0, 0};
  clock_settime(CLOCK_REALTIME, &zero);
  rt = read_us(CLOCK_REALTIME);
  printf("set {0, 0}: realtime below 100 us: %d, offset negative %d\n", rt < 100, __libc_vq_rt_clock_offset < 0);

  static const int res_ids[] = {0, 1, 2, 3, -1};
  for (unsigned i = 0; i < sizeof res_ids / sizeof res_ids[0]; ++i) {
    struct timespec res = {-7, -7};
    snprintf(what, sizeof what, "clock_getres(%d)", res_ids[i]);
    CALL(what, clock_getres(res_ids[i], &res));
    if (res.tv_sec != -7) printf("  {%ld, %ld}\n", (long)res.tv_sec, res.tv_nsec);
  }
  CALL("clock_getres(1, NULL)", clock_getres(1, NULL));

  /* Realtime is close to 0 here, so a call that took effect would move it by about 77000000 us and
     print 0. */
  struct timeval stv = {77, 0};
  rt = read_us(CLOCK_REALTIME);
  CALL("settimeofday", settimeofday(&stv, NULL));
  printf("  realtime untouched: %d\n", read_us(CLOCK_REALTIME) - rt < 100);
  CALL("clock", clock());
  return 0;
}

/* volatile, so that each store in the loop really happens before the library calls fake_clock
   through an address the compiler cannot follow. */
static volatile uint64_t fake_us;
static uint64_t fake_clock(void) { return fake_us; }

/* Each value through both tables' readers, with the page pointer back in place before
   anything is printed. Expected: seconds k / 10^6, nanoseconds (k mod 10^6) * 1000. */
static int case_convert(void) {
  /* Values on both sides of a full second and of 2^32, then 2^63 and the largest 64-bit value,
     where signed or narrow arithmetic would go wrong. */
  static const uint64_t ks[] = {0, 1, 999999, 1000000, 1000001, 4294967295u, 4294967296u,
                                999999999999ull, 18446744073709000000ull, 18446744073709551615ull,
                                0x8000000000000000ull, 0x431bde82d7b634dbull};
  enum { N = sizeof ks / sizeof ks[0] };
  struct timespec mono[N], rt[N];
  int mr[N], rr[N];
  void *page = vq_global_kip;
  /* With no offset, both readers must give the same time for the same value. */
  __libc_vq_rt_clock_offset = 0;
  /* Chosen so that pointer + VQ_KIP_CLOCK_ENTRY is the address of fake_clock. There is no real
     page behind it, so nothing else may be read from the page until the pointer is restored. */
  vq_global_kip = (void *)((uintptr_t)fake_clock - VQ_KIP_CLOCK_ENTRY);
  for (unsigned i = 0; i < N; ++i) {
    fake_us = ks[i];
    mr[i] = clock_gettime(CLOCK_MONOTONIC, &mono[i]);
    rr[i] = clock_gettime(CLOCK_REALTIME, &rt[i]);
  }
  vq_global_kip = page;
  for (unsigned i = 0; i < N; ++i) {
    /* 1000001 gives 1 s and 1000 ns; 18446744073709551615 gives 18446744073709 s and 551615000 ns. */
    uint64_t s = ks[i] / 1000000u;
    long ns = (long)(ks[i] % 1000000u) * 1000;
    printf("%llu: %d %d %lld.%09ld %s\n", (unsigned long long)ks[i], mr[i], rr[i],
           (long long)mono[i].tv_sec, mono[i].tv_nsec,
           (uint64_t)mono[i].tv_sec == s && mono[i].tv_nsec == ns && (uint64_t)rt[i].tv_sec == s &&
                   rt[i].tv_nsec == ns
               ? "exact"
               : "WRONG");
  }
  return 0;
}

/* rem keeps its -7 marks unless nanosleep writes to it, and only then is the extra line printed. */
static void sleep_case(const char *what, const struct timespec *req) {
  struct timespec rem = {-7, -7};
  CALL(what, nanosleep(req, &rem));
  if (rem.tv_sec != -7 || rem.tv_nsec != -7) printf("  rem written\n");
}

static int case_sleeps(void) {
  /* Refused before sleeping. */
  sleep_case("nanosleep(NULL)", NULL);
  /* Nanoseconds one past the largest valid value, negative nanoseconds, negative seconds, both
     fields bad, and the most negative long beside valid seconds. */
  static const struct timespec bad[] = {{0, 1000000000}, {0, -1}, {-1, 0}, {-1, 1000000000}, {5, LONG_MIN}};
  for (unsigned i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
    char what[64];
    snprintf(what, sizeof what, "nanosleep {%ld, %ld}", (long)bad[i].tv_sec, bad[i].tv_nsec);
    sleep_case(what, &bad[i]);
  }
  printf("sleeping\n");
  /* Each of these is one sleep in the trace, in this order. */
  static const struct timespec good[] = {
      {0, 0},
      {0, 999},
      {0, 1000},
      {0, 1500000},
      {1, 0},
      {2199023, 255551000}, /* 2^41 - 1 us */
      {2199023, 255552000}, /* 2^41 us */
      {18446744073708, 999999999},
      {18446744073709, 999999999}, /* the microseconds would overflow */
      {LLONG_MAX, 0},
  };
  int fails = 0;
  /* Failures are only counted, so no line is printed between the sleeps. The entry with
     18446744073708 s still fits in 64 bits as 18446744073708999999 us; one second more does not. */
  for (unsigned i = 0; i < sizeof good / sizeof good[0]; ++i) fails += nanosleep(&good[i], NULL) != 0;
  fails += usleep(1500) != 0;
  fails += usleep(0) != 0;
  /* POSIX lets usleep refuse a full second or more; here a refusal counts as a failure. */
  fails += usleep(1000000) != 0;
  /* sleep returns the seconds left unslept, so anything but 0 means it was cut short. */
  fails += sleep(1) != 0;
  fails += sched_yield() != 0;
  printf("sleeps done, failures %d\n", fails);
  return 0;
}

int main(int argc, char **argv) {
  const char *c = argc > 1 ? argv[1] : "";
  if (!strcmp(c, "clocks")) return case_clocks();
  if (!strcmp(c, "sleeps")) return case_sleeps();
  if (!strcmp(c, "convert")) return case_convert();
  printf("unknown case '%s'\n", c);
  return 99;
}
