// String and memory helpers of the loader, which has no C library beneath it. Loop-idiom
// recognition is off so the compiler does not turn these loops back into calls to memset.
#include <ldso/dl_core.h>

#define DL_NO_LIBCALLS __attribute__((optimize("no-tree-loop-distribute-patterns")))

extern "C" {

DL_NO_LIBCALLS unsigned long _dl_strlen(const char *s) {
  const char *p = s;
  while (*p) ++p;
  return static_cast<unsigned long>(p - s);
}

// Symbol names are compared on every lookup, so eight bytes are compared at a time while
// neither load can reach into the next page (reading past the terminator inside a page is
// harmless; the sanitizer is told so).
__attribute__((no_sanitize_address)) DL_NO_LIBCALLS int _dl_strcmp(const char *a,
                                                                  const char *b) {
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  while ((reinterpret_cast<uintptr_t>(a) & 4095) <= 4088 &&
         (reinterpret_cast<uintptr_t>(b) & 4095) <= 4088) {
    uint64_t x, y;
    __builtin_memcpy(&x, a, 8);
    __builtin_memcpy(&y, b, 8);
    if (x != y || ((x - ones) & ~x & highs)) break;
    a += 8;
    b += 8;
  }
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// Sixty-four bytes a step while that many are left (zeroing the rest of a segment's last
// page is most of what start-up sets), then single bytes, which the compiler groups.
DL_NO_LIBCALLS void *_dl_memset(void *p, int c, unsigned long n) {
  typedef unsigned char Block __attribute__((vector_size(16)));
  auto *d = static_cast<unsigned char *>(p);
  const Block b = Block{} + static_cast<unsigned char>(c);
  for (; n >= 64; n -= 64, d += 64) {
    __builtin_memcpy(d, &b, 16);
    __builtin_memcpy(d + 16, &b, 16);
    __builtin_memcpy(d + 32, &b, 16);
    __builtin_memcpy(d + 48, &b, 16);
  }
  while (n--) *d++ = static_cast<unsigned char>(c);
  return p;
}

// Sixty-four bytes a step while that many are left, then sixteen, then eight, then single
// bytes (the loader's memory is ordinary memory: the accesses need no alignment). The
// ranges do not overlap.
DL_NO_LIBCALLS void *_dl_memcpy(void *d, const void *s, unsigned long n) {
  typedef unsigned char Block __attribute__((vector_size(16)));
  auto *dp = static_cast<unsigned char *>(d);
  auto *sp = static_cast<const unsigned char *>(s);
  for (; n >= 64; n -= 64, dp += 64, sp += 64) {
    Block a, b, c, e;
    __builtin_memcpy(&a, sp, 16);
    __builtin_memcpy(&b, sp + 16, 16);
    __builtin_memcpy(&c, sp + 32, 16);
    __builtin_memcpy(&e, sp + 48, 16);
    __builtin_memcpy(dp, &a, 16);
    __builtin_memcpy(dp + 16, &b, 16);
    __builtin_memcpy(dp + 32, &c, 16);
    __builtin_memcpy(dp + 48, &e, 16);
  }
  for (; n >= 16; n -= 16, dp += 16, sp += 16) {
    uint64_t a, b;
    __builtin_memcpy(&a, sp, 8);
    __builtin_memcpy(&b, sp + 8, 8);
    __builtin_memcpy(dp, &a, 8);
    __builtin_memcpy(dp + 8, &b, 8);
  }
  if (n >= 8) {
    uint64_t a;
    __builtin_memcpy(&a, sp, 8);
    __builtin_memcpy(dp, &a, 8);
    dp += 8;
    sp += 8;
    n -= 8;
  }
  while (n--) *dp++ = *sp++;
  return d;
}

}
