/* The greeter's shape: three needed libraries (support, C library, loader), a call into the
   first that calls into the second, and the finalisers run through the pointer handed over
   at entry. */
#include "rt/vqrt.h"

int fx_sup_call(void);
void _dl_fini(void);

int main(int argc, char **argv, char **envp) {
  (void)argc; (void)argv; (void)envp;
  vqrt_printf("main: %d\n", fx_sup_call());
  vqrt_printf("again: %d\n", fx_sup_call());
  _dl_fini();
  return 0;
}
