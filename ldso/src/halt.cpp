// Fatal end of the loader: its message has been written. The thread blocks for good in a
// receive from nobody, so the task is seen as stopped rather than as busy.
#include <ldso/dl_core.h>

extern "C" void _dl_halt(void) {
  for (;;) {
#if defined(__aarch64__)
    register unsigned long x0 __asm__("x0") = 0;                      // empty tag
    register unsigned long x1 __asm__("x1") = 0;
    register unsigned long x2 __asm__("x2") = 0xfffffffffffff800UL | 2; // invalid cap, receive
    register unsigned long x3 __asm__("x3") = 0;                      // never time out
    __asm__ volatile("svc #0" : "+r"(x0), "+r"(x1), "+r"(x2), "+r"(x3) : : "memory");
#else
    __asm__ __volatile__("" ::: "memory");
#endif
  }
}
