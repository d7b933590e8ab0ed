/* A library whose text is relocated. */
#include "rt/vqrt.h"

int rl_textrel_value(void);

int main(int argc, char **argv, char **envp) {
  (void)argc; (void)argv; (void)envp;
  vqrt_printf("textrel: %d\n", rl_textrel_value());
  return 0;
}
