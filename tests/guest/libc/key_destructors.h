/* Two thread-specific keys whose destructors count their calls; the first destructor stores
   the value again, so that it is called again. */
#pragma once
#include <pthread.h>

static pthread_key_t again_key, plain_key;
static int again_calls, plain_calls;

static void destr_again(void *p) {
  again_calls++;
  pthread_setspecific(again_key, p);
}

static void destr_plain(void *p) {
  (void)p;
  plain_calls++;
}
