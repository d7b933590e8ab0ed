/* Symbol resolution as the program sees it: weak before global, local definitions passed
   over, weak undefined references, protected symbols, copy relocations, and jump slots
   that never bind to the program's linkage entry. */
#include "reloc_util.h"

int rl_pick_weak(void);
int rl_pick_local(void);
int rl_call_target(void);
void *rl_target_ref(void);
void *rl_target_real(void);
int rl_target(void);
void *rl_weak_fn(void);
extern int *rl_weak_ptr;
int rl_prot_call(void);
extern int rl_data[4];
int rl_data_read(int i);

int rl_prot(void) { return 'P'; }

int main(int argc, char **argv, char **envp) {
  (void)argc; (void)argv; (void)envp;
  vqrt_printf("weak-first: %c\n", rl_pick_weak());
  vqrt_printf("local-passed-over: %c\n", rl_pick_local());
  vqrt_printf("weak-undef: fn=%lx ptr=%lx\n", (unsigned long)rl_weak_fn(), (unsigned long)rl_weak_ptr);
  vqrt_printf("protected: %c\n", rl_prot_call());
  vqrt_printf("copy: %d %d %d %d\n", rl_data[0], rl_data[1], rl_data[2], rl_data[3]);
  rl_data[1] = 99;
  vqrt_printf("copy-seen-by-library: %d\n", rl_data_read(1));
  int r = rl_call_target();
  uint64_t *slot = rl_slot(rl_module("libreloc_sa.so"), "rl_target");
  vqrt_printf("call: %d slot-is-definition: %d\n", r,
              slot && *slot == (uint64_t)rl_target_real());
  vqrt_printf("data-ref-is-program-plt: %d plt-is-not-definition: %d\n",
              rl_target_ref() == (void *)rl_target, (void *)rl_target != rl_target_real());
  return 0;
}
