// What the plugin's C++ needs beneath it: deletion through the C library's heap (objects
// are made with make() in tmpfs.h), the pure-virtual trap, and small shared helpers.
#include <string.h>

#include "tmpfs.h"

extern "C" __attribute__((visibility("hidden"))) void __cxa_pure_virtual() { abort(); }
// The plugin's own: no other module binds to them.
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
__asm__(".hidden _ZdlPv\n\t.hidden _ZdlPvm");

namespace Tmpfs {

struct timespec now() noexcept
{
  struct timespec t{0, 0};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

char *copy_text(char const *s, size_t len) noexcept
{
  char *p = static_cast<char *>(malloc(len + 1));
  if (!p)
    return nullptr;
  memcpy(p, s, len);
  p[len] = 0;
  return p;
}

}  // namespace Tmpfs
