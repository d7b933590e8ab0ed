// TLS descriptors: the per-module table of dynamic descriptor records and the lazy
// resolution that gives a descriptor its final entry function on first use.
#include <ldso/dl_core.h>

// The loader's lock and its hooks belong to start-up and the thread library; these weak
// defaults keep the loader linkable and lock-free until the thread library sets the hooks.
extern "C" {
// Gives a lazy TLS descriptor its final entry function and argument on first use.
// _dl_tlsdesc_resolve finds the defining module and prefers a constant offset from the thread
// pointer; if the module cannot be placed in the static area, _dl_make_tlsdesc_dynamic supplies a
// record from that module's hash table, keyed by offset. Both run under the loader lock, and the
// first calls the second while holding it, so the lock hooks must be recursive. Threads that meet
// a descriptor in mid-resolution wait on the same lock.
alignas(8) __attribute__((weak)) unsigned char _dl_load_lock[40] = {};
__attribute__((weak)) int (*_dl_rtld_lock_recursive)(void *lock) = nullptr;
__attribute__((weak)) int (*_dl_rtld_unlock_recursive)(void *lock) = nullptr;
}

namespace {

void lock() {
  if (_dl_rtld_lock_recursive) _dl_rtld_lock_recursive(_dl_load_lock);
}
void unlock() {
  if (_dl_rtld_unlock_recursive) _dl_rtld_unlock_recursive(_dl_load_lock);
}

// Primes, so that whatever step find_slot takes, its probing reaches each slot of the table.
constexpr size_t table_sizes[] = {
    7u,         13u,        31u,        61u,        127u,       251u,       509u,
    1021u,      2039u,      4093u,      8191u,      16381u,     32749u,     65521u,
    131071u,    262139u,    524287u,    1048573u,   2097143u,   4194301u,   8388593u,
    16777213u,  33554393u,  67108859u,  134217689u, 268435399u, 536870909u, 1073741789u,
    4294967291u};

// The first size at least twice the count: 4 records need 8 and get 13.
size_t grown_size(size_t count) {
  for (size_t s : table_sizes)
    if (s >= 2 * count) return s;
  return table_sizes[sizeof table_sizes / sizeof table_sizes[0] - 1];
}

// Uses only the low 32 bits, sign-extended. Offsets that differ above them collide, but find_slot
// compares the full value.
size_t hash_of(size_t offset) {
  return static_cast<size_t>(static_cast<int64_t>(static_cast<int32_t>(offset)));
}

// The slot holding `offset`, or the empty slot where it belongs.
dl_tlsdesc_dynamic **find_slot(dl_tlsdesc_dynamic **entries, size_t size, size_t offset) {
  size_t h = hash_of(offset);
  // Double hashing: offset 40 in a table of 7 starts at slot 5 with step 1 + 40 % 5 = 1, then
  // tries 6 and 0. The loop ends only at a match or an empty slot, so the table must never be full
  // here.
  size_t i = h % size, step = 1 + h % (size - 2);
  while (entries[i] && entries[i]->tlsinfo_offset != offset) {
    i += step;
    if (i >= size) i -= size;
  }
  return &entries[i];
}

// On failure the old table stays intact. Only the pointers move; the records keep their addresses,
// so descriptors that refer to them stay valid.
bool grow(dl_tlsdesc_table *t) {
  size_t size = grown_size(t->count);
  auto **entries = static_cast<dl_tlsdesc_dynamic **>(_dl_calloc(size, sizeof(void *)));
  if (!entries) return false;
  for (size_t i = 0; i < t->size; ++i)
    if (t->entries[i]) *find_slot(entries, size, t->entries[i]->tlsinfo_offset) = t->entries[i];
  _dl_free(t->entries);
  t->entries = entries;
  t->size = size;
  return true;
}

size_t slot_generation(dl_module *map) {
  size_t idx = map->l_tls_modid;
  for (dl_slotinfo_list *l = _dl_tls_dtv_slotinfo_list; l; l = l->next) {
    if (idx < l->len) {
      if (l->slotinfo[idx].map == map && l->slotinfo[idx].gen) return l->slotinfo[idx].gen;
      break;
    }
    idx -= l->len;
  }
  // No generation is recorded for this module, so take the one _dl_add_to_slotinfo would assign
  // next. A slot whose generation is 0 ends up here too.
  return _dl_tls_generation + 1;
}

}  // namespace

// Returns the same record for the same module and offset, or null when memory runs out.
extern "C" void *_dl_make_tlsdesc_dynamic(dl_module *map, size_t offset) {
  lock();
  auto *t = static_cast<dl_tlsdesc_table *>(map->l_tls_desc_table);
  if (!t) {
    t = static_cast<dl_tlsdesc_table *>(_dl_calloc(1, sizeof *t));
    if (!t) {
      unlock();
      return nullptr;
    }
    t->entries = static_cast<dl_tlsdesc_dynamic **>(_dl_calloc(3, sizeof *t->entries));
    if (!t->entries) {
      _dl_free(t);
      unlock();
      return nullptr;
    }
    t->size = 3;
    map->l_tls_desc_table = t;
  }
  // Grows at three quarters full, before probing, which keeps an empty slot for find_slot. A table
  // of 3 takes three records; the next call finds 9 <= 12 and moves to 7 slots.
  if (3 * t->size <= 4 * t->count && !grow(t)) {
    unlock();
    return nullptr;
  }
  dl_tlsdesc_dynamic **slot = find_slot(t->entries, t->size, offset);
  if (*slot) {
    unlock();
    return *slot;
  }
  auto *td = static_cast<dl_tlsdesc_dynamic *>(_dl_malloc(sizeof(dl_tlsdesc_dynamic)));
  if (!td) {
    unlock();
    return nullptr;
  }
  ++t->count;
  td->tlsinfo_module = map->l_tls_modid;
  td->tlsinfo_offset = offset;
  td->gen_count = slot_generation(map);
  *slot = td;
  unlock();
  return td;
}

extern "C" void _dl_tlsdesc_resolve(dl_tlsdesc *td, dl_module *map, const dl_tlsdesc_entries *e) {
  auto trampoline = reinterpret_cast<void *>(map->load_base + map->dynamic_info[DL_DI_TLSDESC_PLT]);
  auto entry_now = [td] { return reinterpret_cast<void *>(__atomic_load_n(&td->entry, __ATOMIC_ACQUIRE)); };
  if (entry_now() != trampoline) return;
  lock();
  // Another thread may have finished the work while this one waited for the lock.
  if (entry_now() != trampoline) {
    unlock();
    return;
  }
  // Sends other callers to the hold entry while the argument is being replaced, so they don't use
  // the trampoline or a half-made pair.
  __atomic_store_n(&td->entry, reinterpret_cast<uintptr_t (*)(dl_tlsdesc *)>(e->hold),
                   __ATOMIC_RELEASE);

  // Until resolved, the argument points to the relocation record; it must be read before td->arg
  // is overwritten.
  const auto *rela = static_cast<const dl_elf64_rela *>(td->arg);
  const auto *symtab = reinterpret_cast<const dl_elf64_sym *>(map->dynamic_info[DL_DT_SYMTAB]);
  const auto *strtab = reinterpret_cast<const char *>(map->dynamic_info[DL_DT_STRTAB]);
  const dl_elf64_sym *sym = &symtab[rela->r_info >> 32];
  // Checked when the table was walked: the index is inside the symbol table; a name outside
  // the string table is never found.
  const char *name =
      sym->st_name < map->dynamic_info[DL_DT_STRSZ] ? strtab + sym->st_name : "";
  dl_module *def = map;
  void *entry, *arg;
  // Local symbols and those without default visibility bind to this module without a lookup.
  if (dl_sym_bind(sym) != DL_STB_LOCAL && dl_sym_visibility(sym) == DL_STV_DEFAULT) {
    dl_sym_ref ref = {sym, nullptr};
    dl_scope chain;
    _dl_find_hash(name, _dl_lookup_chain(map, &chain), map, DL_CLASS_JMP_SLOT, &ref);
    if (!ref.module) {
      if (dl_sym_bind(sym) != DL_STB_WEAK) {
        _dl_dprintf(2, "%s: can't resolve symbol '%s'\n", _dl_progname, name);
        _dl_halt();
      }
      arg = reinterpret_cast<void *>(rela->r_addend);
      entry = e->undefweak;
      goto publish;
    }
    sym = ref.sym;
    def = ref.module;
  }
  if (def->l_tls_offset == 0 && _dl_try_allocate_static_tls(def) != 0) {
    arg = _dl_make_tlsdesc_dynamic(def, sym->st_value + rela->r_addend);
    entry = e->dynamic;
  } else {
    // A static offset of 64, a symbol value of 8 and an addend of 4 give 76, the distance from the
    // thread pointer.
    arg = reinterpret_cast<void *>(def->l_tls_offset + sym->st_value + rela->r_addend);
    entry = e->ret;
  }
publish:
  // The argument goes in before the release store of the entry, so a thread that acquires the new
  // entry also sees its argument.
  td->arg = arg;
  __atomic_store_n(&td->entry, reinterpret_cast<uintptr_t (*)(dl_tlsdesc *)>(entry),
                   __ATOMIC_RELEASE);
  unlock();
}

// Getting the lock means the resolving thread has released it, after publishing the final entry.
// Without lock hooks this returns at once.
extern "C" void _dl_tlsdesc_hold_wait(dl_tlsdesc *) {
  lock();
  unlock();
}

#if defined(__aarch64__)
extern "C" void _dl_tlsdesc_lazy_fixup(dl_tlsdesc *td, dl_module *map) {
  // The initialiser goes by position: hold, ret, undefweak, dynamic. Passing the entry points in
  // keeps _dl_tlsdesc_resolve free of architecture-specific names.
  const dl_tlsdesc_entries entries = {
      reinterpret_cast<void *>(_dl_tlsdesc_hold), reinterpret_cast<void *>(_dl_tlsdesc_return),
      reinterpret_cast<void *>(_dl_tlsdesc_undefweak),
      reinterpret_cast<void *>(_dl_tlsdesc_dynamic)};
  _dl_tlsdesc_resolve(td, map, &entries);
}
#endif
