/* clock_nanosleep: a sleep on the realtime or the monotonic clock, relative or until an
   absolute time of that clock. It returns the error number instead of setting errno. */
#include <errno.h>
#include <time.h>

int clock_nanosleep(clockid_t id, int flags, const struct timespec *req, struct timespec *rem) {
  if (id == CLOCK_PROCESS_CPUTIME_ID || id == CLOCK_THREAD_CPUTIME_ID) return ENOTSUP;
  if (id != CLOCK_REALTIME && id != CLOCK_MONOTONIC) return EINVAL;
  if (!req) return EFAULT;
  if (req->tv_nsec < 0 || req->tv_nsec > 999999999L) return EINVAL;
  struct timespec wait = *req;
  if (flags & TIMER_ABSTIME) {
    struct timespec now;
    clock_gettime(id, &now);
    wait.tv_sec = req->tv_sec - now.tv_sec;
    wait.tv_nsec = req->tv_nsec - now.tv_nsec;
    if (wait.tv_nsec < 0) {
      wait.tv_nsec += 1000000000L;
      wait.tv_sec--;
    }
    if (wait.tv_sec < 0) return 0; /* already past */
    rem = 0;                       /* an absolute sleep reports no remaining time */
  } else if (req->tv_sec < 0) {
    return EINVAL;
  }
  int saved = errno;
  int r = nanosleep(&wait, rem) == 0 ? 0 : errno;
  errno = saved;
  return r;
}
