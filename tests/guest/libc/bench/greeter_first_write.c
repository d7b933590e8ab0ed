/* The greeter's first line and the end: the first console write comes from the C library's
   stdio, exactly as in the greeter. */
#include <stdio.h>
#include <unistd.h>

int main(void) {
  puts("Hi World! (shared)");
  _exit(0);
}
