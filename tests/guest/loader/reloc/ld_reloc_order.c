/* Needs c1 .. c4, where c4 needs c2 and c2 needs c3: the initialisation list needs two
   swaps. The program runs the finalisers itself. */
#include "rt/vqrt.h"

void _dl_fini(void);

int main(int argc, char **argv, char **envp) {
  (void)argc; (void)argv; (void)envp;
  vqrt_printf("main\n");
  _dl_fini();
  return 0;
}
