/* Needs libsearch_victim.so (corrupted copies of it are served by the host tests). */
#include "rt/vqrt.h"

int victim_bss_dirty(void);
int victim_value(void);

int main(int argc, char **argv, char **envp) {
  (void)argc; (void)argv; (void)envp;
  vqrt_printf("victim value=%d bss=%d\n", victim_value(), victim_bss_dirty());
  return 0;
}
