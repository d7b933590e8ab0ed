// Fatal end of the loader: its message has been written; nothing is returned to anyone.
#include <ldso/dl_core.h>

extern "C" void _dl_halt(void) {
  for (;;) __asm__ __volatile__("" ::: "memory");
}
