/* The program's and libraries' TLS indices, RELRO sizes and the TLS generation; tests turn
   copies' GNU_STACK headers into empty PT_TLS headers. */
#include "tls_probe.h"

int none_value(void);

int main(int argc, char **argv, char **envp) {
  (void)argc, (void)argv, (void)envp;
  for (dl_module *m = _dl_loaded_modules; m; m = m->next)
    vqrt_printf("%s modid=%lu relro=%s\n", m->name, m->l_tls_modid,
                m->relro_size ? "yes" : "no");
  vqrt_printf("max=%lu gen=%lu none=%d\n", _dl_tls_max_dtv_idx, _dl_tls_generation, none_value());
  return 0;
}
