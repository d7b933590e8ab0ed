/* Started by the loader: prints the module list it was handed. */
#include "rt/vqrt.h"
#include <ldso/dl_module.h>

extern dl_module *_dl_loaded_modules;

int main(int argc, char **argv, char **envp) {
  (void)argc; (void)argv; (void)envp;
  for (dl_module *m = _dl_loaded_modules; m; m = m->next)
    vqrt_printf("module %s kind=%d refs=%u\n", m->name, m->kind, m->ref_count);
  return 0;
}
