/* What the TLS fixture programs print about the loader's TLS state: the modules' blocks,
   the static area, the initial thread's DTV and the state of a module's descriptors. */
#pragma once
#include "rt/vqrt.h"
#include <ldso/dl_core.h>

static inline void *probe_tp(void) {
  void *tp;
  __asm__ volatile("mrs %0, tpidr_el0" : "=r"(tp));
  return tp;
}

static inline dl_module *probe_module(const char *name) {
  for (dl_module *m = _dl_loaded_modules; m; m = m->next)
    if (!strcmp(m->name, name))
      return m;
  return 0;
}

/* Every module with TLS, the static area, and whether the initial DTV points every module
   at its static block. */
static inline void probe_layout(void) {
  dl_dtv_entry *dtv = *(dl_dtv_entry **)probe_tp();
  int dtv_ok = dtv == _dl_initial_dtv;
  for (dl_module *m = _dl_loaded_modules; m; m = m->next) {
    if (!m->l_tls_modid)
      continue;
    vqrt_printf("tls %s modid=%lu size=%lu align=%lu first=%lu offset=%ld image=%lu\n", m->name,
                m->l_tls_modid, m->l_tls_blocksize, m->l_tls_align, m->l_tls_first_byte,
                (long)m->l_tls_offset, m->l_tls_initimage_size);
    if (dtv[m->l_tls_modid].pointer != (char *)probe_tp() + m->l_tls_offset ||
        !dtv[m->l_tls_modid].is_static)
      dtv_ok = 0;
  }
  vqrt_printf("static used=%lu size=%lu align=%lu nelem=%lu max=%lu gen=%lu dtv=%s\n",
              _dl_tls_static_used, _dl_tls_static_size, _dl_tls_static_align,
              _dl_tls_static_nelem, _dl_tls_max_dtv_idx, _dl_tls_generation,
              dtv_ok ? "ok" : "wrong");
}

typedef struct probe_var {
  const char *name;
  void *addr;
} probe_var;

/* Each TLS descriptor of `m`: still entering the module's trampoline ("lazy"), or resolved
   to an offset that names one of `vars` ("-> name"). */
static inline void probe_descriptors(const char *when, dl_module *m, const probe_var *vars,
                                     int nvars) {
  const uint64_t *info = m->dynamic_info;
  const dl_elf64_sym *symtab = (const dl_elf64_sym *)info[DL_DT_SYMTAB];
  const char *strtab = (const char *)info[DL_DT_STRTAB];
  const uint64_t trampoline = m->load_base + info[DL_DI_TLSDESC_PLT];
  struct {
    uint64_t at, size;
  } tables[2] = {{info[DL_DT_RELA], info[DL_DT_RELASZ]}, {info[DL_DT_JMPREL], info[DL_DT_PLTRELSZ]}};
  vqrt_printf("%s:", when);
  for (int t = 0; t < 2; ++t) {
    const dl_elf64_rela *r = (const dl_elf64_rela *)tables[t].at;
    for (uint64_t i = 0; r && i < tables[t].size / sizeof *r; ++i) {
      if (dl_rela_type(&r[i]) != DL_R_AARCH64_TLSDESC)
        continue;
      const dl_tlsdesc *d = (const dl_tlsdesc *)(m->load_base + r[i].r_offset);
      uint32_t s = dl_rela_sym(&r[i]);
      vqrt_printf(" %s", s ? strtab + symtab[s].st_name : "(local)");
      if ((uint64_t)d->entry == trampoline) {
        vqrt_printf("=lazy");
        continue;
      }
      char *addr = (char *)probe_tp() + (intptr_t)d->arg;
      const char *hit = "?";
      for (int v = 0; v < nvars; ++v)
        if (vars[v].addr == addr)
          hit = vars[v].name;
      vqrt_printf("->%s", hit);
    }
  }
  vqrt_printf("\n");
}
