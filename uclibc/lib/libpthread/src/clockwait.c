/* The timed waits against a chosen clock (pthread_cond_clockwait and friends, which C++'s
   <mutex> and <condition_variable> use for steady-clock deadlines). The thread library's
   timed waits take realtime deadlines; a monotonic deadline becomes the realtime deadline of
   the same instant, the two clocks differing by the realtime offset alone. */
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

/* The realtime deadline of abstime on clock, or EINVAL for a clock one cannot wait on. */
static int realtime_deadline(clockid_t clock, const struct timespec *abstime, struct timespec *out) {
  if (clock == CLOCK_REALTIME) {
    *out = *abstime;
    return 0;
  }
  if (clock != CLOCK_MONOTONIC) return EINVAL;
  if (abstime->tv_nsec < 0 || abstime->tv_nsec > 999999999L) return EINVAL;
  struct timespec rt, mono;
  clock_gettime(CLOCK_REALTIME, &rt);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  long long ns = (long long)abstime->tv_nsec + rt.tv_nsec - mono.tv_nsec;
  long long s = (long long)abstime->tv_sec + rt.tv_sec - mono.tv_sec;
  while (ns < 0) {
    ns += 1000000000L;
    s--;
  }
  while (ns >= 1000000000L) {
    ns -= 1000000000L;
    s++;
  }
  out->tv_sec = (time_t)s;
  out->tv_nsec = (long)ns;
  return 0;
}

int pthread_cond_clockwait(pthread_cond_t *cond, pthread_mutex_t *mutex, clockid_t clock,
                           const struct timespec *abstime) {
  struct timespec rt;
  int e = realtime_deadline(clock, abstime, &rt);
  return e ? e : pthread_cond_timedwait(cond, mutex, &rt);
}

int pthread_mutex_clocklock(pthread_mutex_t *mutex, clockid_t clock, const struct timespec *abstime) {
  struct timespec rt;
  int e = realtime_deadline(clock, abstime, &rt);
  return e ? e : pthread_mutex_timedlock(mutex, &rt);
}

int pthread_rwlock_clockrdlock(pthread_rwlock_t *rwlock, clockid_t clock, const struct timespec *abstime) {
  struct timespec rt;
  int e = realtime_deadline(clock, abstime, &rt);
  return e ? e : pthread_rwlock_timedrdlock(rwlock, &rt);
}

int pthread_rwlock_clockwrlock(pthread_rwlock_t *rwlock, clockid_t clock, const struct timespec *abstime) {
  struct timespec rt;
  int e = realtime_deadline(clock, abstime, &rt);
  return e ? e : pthread_rwlock_timedwrlock(rwlock, &rt);
}

int sem_clockwait(sem_t *sem, clockid_t clock, const struct timespec *abstime) {
  struct timespec rt;
  int e = realtime_deadline(clock, abstime, &rt);
  if (e) {
    errno = e;
    return -1;
  }
  return sem_timedwait(sem, &rt);
}
