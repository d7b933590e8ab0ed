// What the compiler and the linked-in runtime parts expect from a C and C++ library, kept
// hidden: the loader's copies must never interpose on the C library's.
#include <ldso/dl_core.h>

#define DL_SHIM extern "C" __attribute__((visibility("hidden"), optimize("no-tree-loop-distribute-patterns")))

DL_SHIM void *memcpy(void *d, const void *s, size_t n) { return _dl_memcpy(d, s, n); }
DL_SHIM void *memset(void *p, int c, size_t n) { return _dl_memset(p, c, n); }
DL_SHIM void *memmove(void *d, const void *s, size_t n) {
  auto *dp = static_cast<unsigned char *>(d);
  const auto *sp = static_cast<const unsigned char *>(s);
  if (dp < sp || dp >= sp + n) return _dl_memcpy(d, s, n);
  while (n--) dp[n] = sp[n];
  return d;
}
DL_SHIM int memcmp(const void *a, const void *b, size_t n) {
  const auto *x = static_cast<const unsigned char *>(a);
  const auto *y = static_cast<const unsigned char *>(b);
  for (; n; --n, ++x, ++y)
    if (*x != *y) return *x - *y;
  return 0;
}
DL_SHIM size_t strlen(const char *s) { return _dl_strlen(s); }
DL_SHIM void __cxa_pure_virtual() {
  _dl_dprintf(2, "%s: pure virtual function called\n", _dl_progname);
  _dl_halt();
}
