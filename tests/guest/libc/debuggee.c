/* A program to be debugged: a call chain through the C library (qsort calls back into the
   program), a string, a local variable that changes line by line, a function called in a
   loop, a second thread when asked for one, and the result as exit status (24, or 25 with
   the thread). */
#include <pthread.h>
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

static int scale(int x) { return x * 2; }

static void *worker(void *arg) {
  int *p = arg;
  *p += 1;
  return p;
}

int main(int argc, char **argv) {
  int values[] = {5, 3, 9, 1};
  int count = 4;
  qsort(values, count, sizeof values[0], compare);
  int total = sum(values, count);
  printf("%s: %d %d %d\n", greeting, values[0], total, calls > 0);
  for (int i = 0; i < 3; ++i)
    total += scale(i);
  if (argc > 1) {
    pthread_t t;
    int v = 41;
    if (pthread_create(&t, NULL, worker, &v) != 0 || pthread_join(t, NULL) != 0)
      return 1;
    total += v - 41;
  }
  (void)argv;
  return total;
}
