/* The greeter: one line to standard output once a second, forever. */
#include <stdio.h>
#include <unistd.h>

int main(void) {
  for (;;) {
    puts("Hi World! (shared)");
    sleep(1);
  }
}
