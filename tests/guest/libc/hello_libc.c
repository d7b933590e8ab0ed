/* The first program on our C library: stdio to the console, then exit with a status. */
#include <stdio.h>

int main(void) {
  puts("hello from libc");
  printf("%d %s %.2f\n", 42, "formatted", 2.5);
  return 3;
}
