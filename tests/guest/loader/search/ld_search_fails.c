/* The loader stops before main for every program built from this file. */
#include "rt/vqrt.h"

int main(int argc, char **argv, char **envp) {
  (void)argc; (void)argv; (void)envp;
  vqrt_printf("main reached\n");
  return 0;
}
