/* The program's 4-byte block, then a library whose TLS segment starts 8 bytes past its
   64-byte alignment, then a small block that fits into the gap below the second. */
#include "tls_probe.h"

__thread int prog_v = 3;
long *align_small(void);
char *align_big(void);
long *small_addr(void);

int main(int argc, char **argv, char **envp) {
  (void)argc, (void)argv, (void)envp;
  probe_layout();
  uintptr_t tp = (uintptr_t)probe_tp();
  vqrt_printf("tp%%64=%lu small%%64=%lu big%%64=%lu small=%ld big0=%d small_v=%ld prog_v=%d\n",
              tp % 64, (uintptr_t)align_small() % 64, (uintptr_t)align_big() % 64,
              *align_small(), align_big()[0], *small_addr(), prog_v);
  return 0;
}
