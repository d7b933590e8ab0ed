/* One call into one library. */
#include "rt/vqrt.h"

int rl_one(void);

int main(int argc, char **argv, char **envp) {
  (void)argc; (void)argv; (void)envp;
  vqrt_printf("one: %d\n", rl_one());
  return 0;
}
