/* Clocks and sleeping on the kernel clock of the kernel info page. Realtime is the kernel
   clock plus an offset that only the realtime setter changes; every sleep is one
   receive-only IPC that ends by timeout. */
#include <errno.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <sched.h>
#include <vq/sys/ipc.h>
#include <vq/sys/kip.h>
#include <vq/sys/msgtag.h>
#include <vq/sys/syscall.h>
#include <vq/util/util.h>

extern void *vq_global_kip;

libc_hidden_proto(clock_gettime)
libc_hidden_proto(gettimeofday)
libc_hidden_proto(time)
libc_hidden_proto(nanosleep)

typedef int (*orvel_gettime_fn)(struct timespec *ts);
typedef int (*orvel_settime_fn)(const struct timespec *ts);

__attribute__((weak)) int64_t __libc_vq_rt_clock_offset = 0;

enum {
  CLOCK_COUNT = 4,
  US_PER_S = 1000000,
  NS_PER_US = 1000,
};

/* The longest finite kernel timeout, and the largest second count whose microseconds fit. */
#define LONGEST_SLEEP_US ((1ULL << 41) - 1)
#define MAX_EXACT_SECONDS 18446744073708LL

static uint64_t kernel_clock(void) {
  vq_kip_clock_fn f = (vq_kip_clock_fn)((char *)vq_global_kip + VQ_KIP_CLOCK_ENTRY);
  return f();
}

/* The nanoseconds as us * 1000 - seconds * 10^9: exact modulo 2^64, and one multiply
   fewer than the remainder scaled. */
static void to_timespec(uint64_t us, struct timespec *ts) {
  uint64_t s = us / US_PER_S;
  ts->tv_sec = (time_t)s;
  ts->tv_nsec = (long)(us * NS_PER_US - s * (uint64_t)US_PER_S * NS_PER_US);
}

__attribute__((weak)) int libc_backend_rt_clock_gettime(struct timespec *ts) {
  to_timespec(kernel_clock() + (uint64_t)__libc_vq_rt_clock_offset, ts);
  return 0;
}

/* The monotonic reader, the hottest clock: monotonic_clock.S. */
extern int __libc_vq_monotonic_gettime(struct timespec *ts) attribute_hidden;

static int rt_settime(const struct timespec *ts) {
  int64_t target = (int64_t)ts->tv_sec * US_PER_S + ts->tv_nsec / NS_PER_US;
  __libc_vq_rt_clock_offset = target - (int64_t)kernel_clock();
  return 0;
}

/* Slot 0 is filled through a relocation against the weak name, so that a definition in
   another loaded object replaces the realtime reader everywhere. */
orvel_gettime_fn __libc_vq_gettime[CLOCK_COUNT] = {libc_backend_rt_clock_gettime,
                                                   __libc_vq_monotonic_gettime, 0, 0};
orvel_settime_fn __libc_vq_settime[CLOCK_COUNT] = {rt_settime, 0, 0, 0};

int clock_gettime(clockid_t id, struct timespec *ts) {
  if (id < 0 || id >= CLOCK_COUNT || !__libc_vq_gettime[id]) {
    errno = ENODEV;
    return -1;
  }
  return __libc_vq_gettime[id](ts);
}
libc_hidden_def(clock_gettime)

int clock_settime(clockid_t id, const struct timespec *ts) {
  if (id < 0 || id >= CLOCK_COUNT || !__libc_vq_settime[id]) {
    errno = ENODEV;
    return -1;
  }
  return __libc_vq_settime[id](ts);
}

int clock_getres(clockid_t id, struct timespec *res) {
  if ((unsigned)id > 1) {
    errno = EINVAL;
    return -1;
  }
  if (res) {
    res->tv_sec = 0;
    res->tv_nsec = NS_PER_US;
  }
  return 0;
}
libc_hidden_def(clock_getres)

int gettimeofday(struct timeval *tv, struct timezone *tz) {
  struct timespec ts;
  int r = clock_gettime(CLOCK_REALTIME, &ts);
  if (r < 0) return r;
  if (tz) {
    tz->tz_minuteswest = 0;
    tz->tz_dsttime = 0;
  }
  if (tv) {
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / NS_PER_US;
  }
  return 0;
}
libc_hidden_def(gettimeofday)

int settimeofday(const struct timeval *tv, const struct timezone *tz) {
  (void)tv;
  (void)tz;
  errno = EPERM;
  return -1;
}
libc_hidden_def(settimeofday)

time_t time(time_t *t) {
  struct timespec ts;
  libc_backend_rt_clock_gettime(&ts);
  if (t) *t = ts.tv_sec;
  return ts.tv_sec;
}
libc_hidden_def(time)

clock_t clock(void) { return (clock_t)-1; }

int nanosleep(const struct timespec *req, struct timespec *rem) {
  (void)rem;
  if (!req) {
    errno = EFAULT;
    return -1;
  }
  if ((uint64_t)req->tv_nsec > 999999999ULL || req->tv_sec < 0) {
    errno = EINVAL;
    return -1;
  }
  uint64_t us = LONGEST_SLEEP_US;
  if (req->tv_sec <= MAX_EXACT_SECONDS) {
    us = (uint64_t)req->tv_sec * US_PER_S + (uint64_t)req->tv_nsec / NS_PER_US;
    if (us > LONGEST_SLEEP_US) us = LONGEST_SLEEP_US;
  }
  vq_usleep(us);
  return 0;
}
libc_hidden_def(nanosleep)

int usleep(useconds_t us) {
  vq_usleep(us);
  return 0;
}

int sched_yield(void) {
  vq_utcb_t *u = vq_utcb_wrap();  /* a receive from nobody: no receive buffers */
  u->bdr = 0;
  u->br[0] = 0;
  vq_ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_RECV,
         VQ_IPC_BOTH_TIMEOUTS(VQ_TIMEOUT_ZERO, VQ_TIMEOUT_ZERO));
  return 0;
}
