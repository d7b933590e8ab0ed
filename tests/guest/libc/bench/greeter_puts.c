/* `puts` of the greeter's line N times (N from argv[1]), then a breakpoint. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  long n = argc > 1 ? atol(argv[1]) : 1;
  for (long i = 0; i < n; ++i) puts("Hi World! (shared)");
  __builtin_trap();
}
