/* Targets of lazily bound calls: one that prints, one with every argument register in
   use, one returning a large structure (through the indirect result register). */
#include "fx_print.h"
#include "reloc_lz.h"

long rl_lz_args[16];

int rl_lazy_fn(void) {
  fx_print("lazy_fn called\n");
  return 5;
}

int rl_lz_callee(void) { return 3; }

void rl_args16(long a0, long a1, long a2, long a3, long a4, long a5, long a6, long a7, double d0,
               double d1, double d2, double d3, double d4, double d5, double d6, double d7) {
  long in[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
  double dn[8] = {d0, d1, d2, d3, d4, d5, d6, d7};
  for (int i = 0; i < 8; ++i) {
    rl_lz_args[i] = in[i];
    rl_lz_args[8 + i] = (long)(dn[i] * 4);
  }
}

struct rl_big rl_big_make(long first) {
  struct rl_big b = {{first, first + 1, first + 2, first + 3}};
  return b;
}
