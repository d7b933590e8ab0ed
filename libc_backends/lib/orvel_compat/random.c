/* arc4random and getentropy. The platform has no entropy source: getentropy fails with
   ENOSYS, so that a caller that needs unpredictable bytes learns there are none; the
   arc4random family, which cannot fail, draws from a generator seeded with the kernel clock
   and mixed with a counter (SplitMix64): well distributed and safe between threads, but not
   unpredictable, so not for keys or secrets. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static uint64_t state;

static uint64_t next64(void) {
  uint64_t s = __atomic_load_n(&state, __ATOMIC_RELAXED);
  if (s == 0) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    uint64_t seed = ((uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec) ^ (uint64_t)(uintptr_t)&state;
    uint64_t expected = 0;
    __atomic_compare_exchange_n(&state, &expected, seed | 1, 0, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  }
  uint64_t z = __atomic_add_fetch(&state, 0x9e3779b97f4a7c15ull, __ATOMIC_RELAXED);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

uint32_t arc4random(void) { return (uint32_t)(next64() >> 32); }

void arc4random_buf(void *buf, size_t n) {
  unsigned char *p = buf;
  while (n) {
    uint64_t v = next64();
    size_t k = n < sizeof v ? n : sizeof v;
    memcpy(p, &v, k);
    p += k;
    n -= k;
  }
}

/* Uniform in [0, bound): values below 2^32 mod bound are drawn again. */
uint32_t arc4random_uniform(uint32_t bound) {
  if (bound < 2) return 0;
  uint32_t min = -bound % bound;
  for (;;) {
    uint32_t r = arc4random();
    if (r >= min) return r % bound;
  }
}

int getentropy(void *buf, size_t n) {
  (void)buf;
  errno = n > 256 ? EIO : ENOSYS;
  return -1;
}
