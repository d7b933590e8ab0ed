/*
 * Declares calls that fill x0 to x7 and d0 to d7 or return a 32-byte struct through memory.
 */
#pragma once
struct rl_big {
  long v[4];
};
int rl_lazy_fn(void);
int rl_lz_callee(void);
void rl_args16(long a0, long a1, long a2, long a3, long a4, long a5, long a6, long a7, double d0,
               double d1, double d2, double d3, double d4, double d5, double d6, double d7);
struct rl_big rl_big_make(long first);
extern long rl_lz_args[16];
