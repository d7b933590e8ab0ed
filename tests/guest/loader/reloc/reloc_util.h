/* Looking at the loader's records from a fixture program: a module by the end of its name,
   and the address of one of its jump slots. */
#pragma once
#include "rt/vqrt.h"
#include <ldso/dl_module.h>

extern dl_module *_dl_loaded_modules;

/* The module whose name ends in `suffix`; null suffix: the program (first module). */
static inline dl_module *rl_module(const char *suffix) {
  if (!suffix) return _dl_loaded_modules;
  size_t n = strlen(suffix);
  for (dl_module *m = _dl_loaded_modules; m; m = m->next) {
    size_t k = strlen(m->name);
    if (k >= n && strcmp(m->name + k - n, suffix) == 0) return m;
  }
  return 0;
}

/* The jump slot of `m` that refers to `sym`, found through its DT_JMPREL table. */
static inline uint64_t *rl_slot(dl_module *m, const char *sym) {
  if (!m) return 0;
  const uint8_t *rel = (const uint8_t *)m->dynamic_info[DL_DT_JMPREL];
  uint64_t size = m->dynamic_info[DL_DT_PLTRELSZ];
  const dl_elf64_sym *syms = (const dl_elf64_sym *)m->dynamic_info[DL_DT_SYMTAB];
  const char *strs = (const char *)m->dynamic_info[DL_DT_STRTAB];
  for (uint64_t off = 0; rel && off < size; off += 24) {
    const uint64_t *e = (const uint64_t *)(rel + off);
    if (strcmp(strs + syms[e[1] >> 32].st_name, sym) == 0) return (uint64_t *)(m->load_base + e[0]);
  }
  return 0;
}
