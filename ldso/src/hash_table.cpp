// Registration of a module: a fresh record on the loader heap, appended to the module
// list, with the header of its GNU (preferred) or SysV hash table digested for the lookup.
#include <ldso/dl_core.h>

namespace {

[[noreturn]] void assert_failed(const char *function, int line, const char *condition) {
  _dl_dprintf(_dl_debug_file, "%s:%i: assert(%s)\n", function, line, condition);
  _dl_halt();
}

// GNU table: nbuckets, symbias, bitmask_nwords, shift, then the bloom words (64-bit),
// the buckets and the chains (32-bit each).
void take_gnu_table(dl_module *m, const uint32_t *table) {
  uint32_t nbuckets = table[0];
  uint32_t symbias = table[1];
  uint32_t bitmask_nwords = table[2];
  uint32_t shift = table[3];
  if ((bitmask_nwords & (bitmask_nwords - 1)) != 0)
    assert_failed("_dl_add_elf_hash_table", 134, "(bitmask_nwords & (bitmask_nwords - 1)) == 0");
  const uint64_t *bloom = reinterpret_cast<const uint64_t *>(table + 4);
  const uint32_t *buckets = reinterpret_cast<const uint32_t *>(bloom + bitmask_nwords);
  m->bucket_count = nbuckets;
  m->gnu_mask_idx = bitmask_nwords - 1;
  m->gnu_shift = shift;
  m->gnu_symbias = symbias;
  m->gnu_bitmask = bloom;
  m->chain_table = buckets;
  // The chain base: the chain word of symbol index i is elf_buckets[i]. Computed on the
  // integer so that a bias larger than the bucket array stays well defined.
  m->elf_buckets = reinterpret_cast<const uint32_t *>(
      reinterpret_cast<uintptr_t>(buckets) +
      (static_cast<uintptr_t>(nbuckets) - static_cast<uintptr_t>(symbias)) * sizeof(uint32_t));
}

// SysV table: nbucket, nchain, then the buckets and the chains.
void take_sysv_table(dl_module *m, const uint32_t *table) {
  m->bucket_count = table[0];
  m->chain_count = table[1];
  m->elf_buckets = table + 2;
  m->chain_table = table + 2 + table[0];
}

}  // namespace

extern "C" char *_dl_strdup(const char *s) {
  unsigned long n = _dl_strlen(s) + 1;
  char *copy = static_cast<char *>(_dl_malloc(n));
  _dl_memcpy(copy, s, n);
  return copy;
}

extern "C" dl_module *_dl_add_elf_hash_table(const char *name, uint64_t load_base,
                                             const uint64_t *dynamic_info, dl_elf64_dyn *dynamic,
                                             unsigned long dynamic_size) {
  (void)dynamic_size;
  dl_module *m = static_cast<dl_module *>(_dl_malloc(sizeof(dl_module)));
  _dl_memset(m, 0, sizeof(dl_module));

  if (_dl_loaded_modules == nullptr) {
    _dl_loaded_modules = m;
  } else {
    dl_module *tail = _dl_loaded_modules;
    while (tail->next) tail = tail->next;
    tail->next = m;
    m->prev = tail;
  }

  m->name = _dl_strdup(name);
  m->dynamic = dynamic;
  m->kind = DL_KIND_REGISTERED;
  // No bounds yet: the loader sets those its checks found.
  m->sym_limit = ~0u;
  m->gnu_chain_limit = ~0u;

  if (uint64_t gnu = dynamic_info[DL_DI_GNU_HASH])
    take_gnu_table(m, reinterpret_cast<const uint32_t *>(gnu));
  else if (uint64_t sysv = dynamic_info[DL_DT_HASH])
    take_sysv_table(m, reinterpret_cast<const uint32_t *>(sysv));

  m->load_base = load_base;
  _dl_memcpy(m->dynamic_info, dynamic_info, sizeof m->dynamic_info);
  return m;
}
