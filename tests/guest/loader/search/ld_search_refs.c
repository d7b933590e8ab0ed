/* Prints the module list (one record per file, with its reference count) and whether the
   loader left a library descriptor open. */
#include "rt/vqrt.h"
#include <ldso/dl_module.h>

extern dl_module *_dl_loaded_modules;
int orvel_vfs_ldr_close(int fd);
int search_user_value(void);

int main(int argc, char **argv, char **envp) {
  (void)argc; (void)argv; (void)envp;
  for (dl_module *m = _dl_loaded_modules; m; m = m->next)
    vqrt_printf("%s kind=%d refs=%u\n", m->name, m->kind, m->ref_count);
  for (int fd = 3; fd < 6; ++fd) vqrt_printf("close %d: %d\n", fd, orvel_vfs_ldr_close(fd));
  vqrt_printf("user=%d\n", search_user_value());
  return 0;
}
