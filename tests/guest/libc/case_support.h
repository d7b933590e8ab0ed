/* Small helpers the libc case programs share: sleeping, deadlines on the real-time clock,
   and the capability slots the allocator can still hand out. */
#pragma once
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif
unsigned long orvel_util_cap_alloc(void);
void orvel_util_cap_free(unsigned long cap);
#ifdef __cplusplus
}
#endif

__attribute__((unused)) static void sleep_us(long us) {
  struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
  nanosleep(&ts, NULL);
}

/* The real-time clock `us` microseconds from now, as the timed waits take it. */
__attribute__((unused)) static struct timespec deadline_in(long us) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += us * 1000L;
  ts.tv_sec += ts.tv_nsec / 1000000000L;
  ts.tv_nsec %= 1000000000L;
  return ts;
}

/* Capability slots the allocator can still hand out (all of them taken and given back). */
__attribute__((unused)) static int free_slots(void) {
  static unsigned long taken[4096];
  int n = 0;
  for (unsigned long c; n < 4096 && !((c = orvel_util_cap_alloc()) & 0x800);) taken[n++] = c;
  for (int i = 0; i < n; i++) orvel_util_cap_free(taken[i]);
  return n;
}
