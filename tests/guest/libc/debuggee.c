/* A program to be debugged: a call chain through the C library (qsort calls back into the
   program), a string, a local variable that changes line by line, and an exit status. */
#include <stdio.h>
#include <stdlib.h>

static const char *greeting = "debug me";
static int calls;

static int compare(const void *a, const void *b) {
  ++calls;
  return *(const int *)a - *(const int *)b;
}

static int sum(const int *v, int n) {
  int total = 0;
  for (int i = 0; i < n; ++i)
    total += v[i];
  return total;
}

int main(void) {
  int values[] = {5, 3, 9, 1};
  int count = 4;
  qsort(values, count, sizeof values[0], compare);
  int total = sum(values, count);
  printf("%s: %d %d %d\n", greeting, values[0], total, calls > 0);
  return total;
}
