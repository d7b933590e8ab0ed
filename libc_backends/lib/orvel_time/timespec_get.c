/* timespec_get: the time of a base, TIME_UTC being the realtime clock. */
#include <time.h>

int timespec_get(struct timespec *ts, int base) {
  if (base != TIME_UTC || clock_gettime(CLOCK_REALTIME, ts) != 0) return 0;
  return base;
}
