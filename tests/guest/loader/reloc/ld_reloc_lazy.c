/* When jump slots are bound: the program's slot and those of two libraries (one asking
   for immediate binding) before and after the first calls, the arguments of lazily bound
   calls, and the environment the program is left with. */
#include "reloc_util.h"
#include "reloc_lz.h"

int rl_lazy_caller(void);
int rl_now_caller(void);

static const char *state(uint64_t *slot, void *target) {
  if (!slot) return "missing";
  return *slot == (uint64_t)target ? "bound" : "lazy";
}

/* In secure mode the loader closes the gaps in the environment, so the auxiliary vector
   no longer follows its first null: take it from the loader, which the exit path needs. */
extern dl_auxv_pair *_dl_auxv_start;

int main(int argc, char **argv, char **envp) {
  (void)argc; (void)argv;
  vqrt_auxv = (vq_umword_t *)_dl_auxv_start;
  vqrt_env = (orvel_env_record *)vqrt_getauxval(VQ_AT_ENV);
  for (char **e = envp; *e; ++e) vqrt_printf("env %s\n", *e);
  dl_module *prog = rl_module(0);
  uint64_t *ps = rl_slot(prog, "rl_lazy_fn");
  uint64_t *lazy_s = rl_slot(rl_module("libreloc_lzcall.so"), "rl_lz_callee");
  uint64_t *now_s = rl_slot(rl_module("libreloc_nowcall.so"), "rl_lz_callee");
  vqrt_printf("before: program %s, library %s, bind-now library %s\n",
              state(ps, (void *)rl_lazy_fn), state(lazy_s, (void *)rl_lz_callee),
              state(now_s, (void *)rl_lz_callee));
  int v = rl_lazy_fn();
  vqrt_printf("after first call: %d program %s\n", v, state(ps, (void *)rl_lazy_fn));
  v = rl_lazy_caller() + rl_now_caller();
  vqrt_printf("library calls: %d library %s\n", v, state(lazy_s, (void *)rl_lz_callee));

  rl_args16(-1, 2, 3, 4, 5, 6, 7, 0x123456789abcdefL, 0.25, 1.5, 2.75, 3, 4.25, 5.5, 6.75, -8);
  vqrt_printf("args:");
  for (int i = 0; i < 16; ++i) vqrt_printf(" %ld", rl_lz_args[i]);
  vqrt_printf("\n");
  struct rl_big b = rl_big_make(40);
  vqrt_printf("big: %ld %ld %ld %ld\n", b.v[0], b.v[1], b.v[2], b.v[3]);
  return 0;
}
