/* A program that defines the realtime reader itself: clock_gettime, gettimeofday and time
   all read the program's clock, the monotonic clock does not. */
#include <stdio.h>
#include <sys/time.h>
#include <time.h>

int libc_backend_rt_clock_gettime(struct timespec *ts) {
  ts->tv_sec = 4242;
  ts->tv_nsec = 7000;
  return 0;
}

int main(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  printf("clock_gettime: %ld.%09ld\n", (long)ts.tv_sec, ts.tv_nsec);
  struct timeval tv;
  gettimeofday(&tv, NULL);
  printf("gettimeofday: %ld.%06ld\n", (long)tv.tv_sec, (long)tv.tv_usec);
  printf("time: %ld\n", (long)time(NULL));
  clock_gettime(CLOCK_MONOTONIC, &ts);
  printf("monotonic below 1000 s: %d\n", ts.tv_sec < 1000);
  return 0;
}
