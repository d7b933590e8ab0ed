/* A library relocated through its compact relative table. */
#include "rt/vqrt.h"

int rl_relr_bad(void);

int main(int argc, char **argv, char **envp) {
  (void)argc; (void)argv; (void)envp;
  vqrt_printf("relr bad: %d\n", rl_relr_bad());
  return 0;
}
