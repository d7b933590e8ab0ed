/* quick_exit and at_quick_exit: a second, smaller exit path that runs only its own handlers
   (latest first) and then ends the program as _Exit does, without atexit handlers, static
   destructors or stdio flushing. */
#include <stdlib.h>

#define QUICK_EXIT_HANDLERS 32 /* at least 32, as C requires */

static void (*handlers[QUICK_EXIT_HANDLERS])(void);
static int handler_count;

int at_quick_exit(void (*func)(void)) {
  int i = __atomic_fetch_add(&handler_count, 1, __ATOMIC_ACQ_REL);
  if (i >= QUICK_EXIT_HANDLERS) {
    __atomic_fetch_sub(&handler_count, 1, __ATOMIC_ACQ_REL);
    return -1;
  }
  __atomic_store_n(&handlers[i], func, __ATOMIC_RELEASE);
  return 0;
}

void quick_exit(int status) {
  int n = __atomic_load_n(&handler_count, __ATOMIC_ACQUIRE);
  if (n > QUICK_EXIT_HANDLERS) n = QUICK_EXIT_HANDLERS;
  while (n-- > 0) {
    void (*f)(void) = __atomic_load_n(&handlers[n], __ATOMIC_ACQUIRE);
    if (f) f(); /* a slot claimed but not yet filled by a racing registration */
  }
  _Exit(status);
}
