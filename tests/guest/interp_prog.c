/* A position-independent program started through tests/mini_interp.so. */
#include "rt/vqrt.h"

int main(int argc, char **argv, char **envp) {
  (void)argv, (void)envp;
  vqrt_printf("program: started with %d arguments\n", argc);
  return 3;
}
