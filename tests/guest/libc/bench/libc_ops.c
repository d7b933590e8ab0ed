/* Hot paths of the C library, N times each (argv[2]): `mutex` locks and unlocks a free
   mutex, `clock` reads the monotonic clock. Also built against glibc and musl. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  long n = atol(argv[2]);
  if (!strcmp(argv[1], "mutex")) {
    static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    for (long i = 0; i < n; ++i) {
      pthread_mutex_lock(&m);
      pthread_mutex_unlock(&m);
    }
    return 0;
  }
  if (!strcmp(argv[1], "clock")) {
    struct timespec ts;
    for (long i = 0; i < n; ++i) clock_gettime(CLOCK_MONOTONIC, &ts);
    return 0;
  }
  return 2;
}
