// Fatal end of the loader: its message has been written. The thread blocks for good in a
// receive from nobody, so the task is seen as stopped rather than as busy. Position
// independent and without data, so the start function may use it before relocation.
#include <ldso/dl_core.h>
#include <vq/sys/ipc.h>
#include <vq/sys/msgtag.h>
#include <vq/sys/types.h>

extern "C" void _dl_halt(void) {
  for (;;) {
#if defined(__aarch64__)
    register unsigned long x0 __asm__("x0") = static_cast<unsigned long>(vq_msgtag(0, 0, 0, 0).raw);
    register unsigned long x1 __asm__("x1") = 0;
    register unsigned long x2 __asm__("x2") = VQ_INVALID_CAP | VQ_SYSCALL_RECV;
    register unsigned long x3 __asm__("x3") = VQ_IPC_BOTH_TIMEOUTS(VQ_TIMEOUT_NEVER, VQ_TIMEOUT_NEVER);
    __asm__ volatile("svc #0" : "+r"(x0), "+r"(x1), "+r"(x2), "+r"(x3) : : "memory");
#else
    __asm__ __volatile__("" ::: "memory");
#endif
  }
}
