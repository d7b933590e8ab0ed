/* The freestanding hello program that `make run` starts. */
#include "rt/vqrt.h"

int main(int argc, char **argv, char **envp) {
  (void)argc, (void)argv, (void)envp;
  vqrt_print("Hello from the guest (freestanding)\n");
  return 0;
}
