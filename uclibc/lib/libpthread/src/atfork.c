/* pthread_atfork: a task cannot fork on this system (fork fails), so no handler ever runs;
   registering them succeeds, as programs expect. */
#include "internals.h"

int pthread_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void)) {
  (void)prepare;
  (void)parent;
  (void)child;
  return 0;
}

PT_ALIAS(pthread_atfork, __pthread_atfork)
