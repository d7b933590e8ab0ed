/* A library others need: a value, a name of its own and a call counter. */
#include <stdio.h>

int dep_calls;

const char *who(void) { return "dep"; }

int dep_value(void) {
  ++dep_calls;
  return 7;
}

__attribute__((constructor)) static void init(void) { printf("init dep\n"); }
__attribute__((destructor)) static void fini(void) { printf("fini dep\n"); }
