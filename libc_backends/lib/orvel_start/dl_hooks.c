/* What libc gives the loader and the thread library at start-up: the per-thread error slot
   that replaces the loader's static one, and the flag the thread library writes when it
   starts. */
#include <stddef.h>

static __thread void *error_slot;

void **__libc_dl_error_tsd(void) { return &error_slot; }

static int pthread_started_flag;

int *__libc_pthread_init(const void *functions) {
  (void)functions;
  return &pthread_started_flag;
}
