/* Pure computation, the same source for every C library it is built against: ROUNDS rounds
   (argv[1], default 8) of an xorshift fill and a heap sort of 2^19 64-bit words. The hot
   loops call nothing; the program prints one checksum line at the end, which must be the
   same wherever it runs. */
#include <stdio.h>
#include <stdlib.h>

#define WORDS (1u << 19)

static unsigned long words[WORDS];

static unsigned long fill(unsigned long *a, unsigned long n, unsigned long x) {
  for (unsigned long i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    a[i] = x;
  }
  return x;
}

static void sift_down(unsigned long *a, unsigned long root, unsigned long n) {
  unsigned long v = a[root];
  for (;;) {
    unsigned long child = 2 * root + 1;
    if (child >= n)
      break;
    if (child + 1 < n && a[child + 1] > a[child])
      ++child;
    if (a[child] <= v)
      break;
    a[root] = a[child];
    root = child;
  }
  a[root] = v;
}

static void heap_sort(unsigned long *a, unsigned long n) {
  for (unsigned long i = n / 2; i-- > 0;)
    sift_down(a, i, n);
  for (unsigned long end = n - 1; end > 0; --end) {
    unsigned long t = a[0];
    a[0] = a[end];
    a[end] = t;
    sift_down(a, 0, end);
  }
}

int main(int argc, char **argv) {
  long rounds = argc > 1 ? atol(argv[1]) : 8;
  unsigned long x = 88172645463325252ul, sum = 0;
  int sorted = 1;
  for (long r = 0; r < rounds; ++r) {
    x = fill(words, WORDS, x);
    heap_sort(words, WORDS);
    for (unsigned long i = 1; i < WORDS; ++i)
      sorted &= words[i - 1] <= words[i];
    sum = sum * 31 + words[0] + words[WORDS / 2] + words[WORDS - 1];
  }
  printf("compute: rounds %ld sorted %d checksum %016lx\n", rounds, sorted, sum);
  return sorted ? 0 : 1;
}
