/* A write through a null pointer three calls deep, built with frame records in every
   function: the fault report shows the store and the calls that led to it. */
#include <stdio.h>

__attribute__((noinline)) void level_two(int *volatile *where) {
  **where = 42;
}

__attribute__((noinline)) int level_one(int *volatile *where) {
  level_two(where);
  return 1;
}

int main(void) {
  int *volatile target = 0;
  printf("going down\n");
  fflush(stdout);
  return level_one(&target) + 1;
}
