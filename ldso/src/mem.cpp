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

DL_NO_LIBCALLS void *_dl_memset(void *p, int c, unsigned long n) {
  auto *d = static_cast<unsigned char *>(p);
  while (n--) *d++ = static_cast<unsigned char>(c);
  return p;
}

DL_NO_LIBCALLS void *_dl_memcpy(void *d, const void *s, unsigned long n) {
  auto *dp = static_cast<unsigned char *>(d);
  auto *sp = static_cast<const unsigned char *>(s);
  while (n--) *dp++ = *sp++;
  return d;
}

}
