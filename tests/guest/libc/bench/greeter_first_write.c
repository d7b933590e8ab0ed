/* The greeter's first line, then a breakpoint: the first console write comes from the
   C library's stdio as in the greeter, and the run stops as soon as puts returns. */
#include <stdio.h>

int main(void) {
  puts("Hi World! (shared)");
  __builtin_trap();
}
