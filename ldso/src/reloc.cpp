// Relocation of the loaded modules: the compact relative table, the RELA table and the
// jump slots (bound at once or left to the lazy resolver), and RELRO protection.
#include <ldso/dl_core.h>

#include "relative_batch.h"
#include "relr_walk.h"

extern "C" {
// Owned by the LD_DEBUG parser and by start-up; these stand in until those are linked.
__attribute__((weak)) char *_dl_debug = nullptr;
__attribute__((weak)) unsigned long _dl_debug_detail = 0;
__attribute__((weak)) unsigned long _dl_debug_symbols = 0;
__attribute__((weak)) unsigned long _dl_debug_reloc = 0;
__attribute__((weak)) unsigned long _dl_debug_nofixups = 0;
__attribute__((weak)) unsigned long _dl_debug_bindings = 0;
__attribute__((weak)) dl_module *_dl_loaded_modules = nullptr;

DL_HIDDEN int (*_dl_sys_mprotect)(void *addr, unsigned long len, int prot) = nullptr;

// Supplied by the TLS code; relocation works without it as long as no module needs a
// static block placed late.
__attribute__((weak)) int _dl_try_allocate_static_tls(dl_module *m);
}

namespace {

const dl_elf64_sym *symtab(const dl_module *m) {
  return reinterpret_cast<const dl_elf64_sym *>(m->dynamic_info[DL_DT_SYMTAB]);
}

const char *strtab(const dl_module *m) {
  return reinterpret_cast<const char *>(m->dynamic_info[DL_DT_STRTAB]);
}

// A symbol's name; the string table ends in a NUL (checked at load), so a name that starts
// inside it ends there. One that starts outside is empty and never found.
const char *sym_name(const dl_module *m, const dl_elf64_sym *s) {
  return __builtin_expect(s->st_name < m->dynamic_info[DL_DT_STRSZ], 1) ? strtab(m) + s->st_name
                                                                         : "";
}

// The end of a relocation walk that cannot go on: back to dlopen when it relocates.
[[noreturn]] void stop_relocating() {
  if (_dl_relocation_recovery) __builtin_longjmp(_dl_relocation_recovery, 1);
  _dl_halt();
}

[[noreturn]] void damaged(const dl_module *m, const char *what) {
  _dl_report_damaged(m->name, what);
  stop_relocating();
}

// Where one module's relocations may write, as link-time offsets: its writable segments,
// and the text of a module with DT_TEXTREL, writable while it is relocated, less its
// program header table: these ranges are read from that table, and a relocation that
// rewrote it would widen them for the tables after it (or for a later binding). 64-bit
// places inside the largest range are tested inline; other places take the loop over all.
struct Places {
  uint64_t lo = 0, starts = 0;  // 64-bit places at lo .. lo + starts - 1 lie in that range
  uint64_t first_word = 0, words = 0;  // the aligned ones of them: first_word + 8 * (0 .. words - 1)
  uint64_t w_lo = 8, w_hi = 0;  // the first and the last of those words (none: empty)
  unsigned count = 0;
  // A segment less the table leaves at most one range more than there are segments.
  uint64_t from[DL_BOUNDS_MAX_SEGMENTS + 1], to[DL_BOUNDS_MAX_SEGMENTS + 1];

  explicit Places(const dl_module *m) {
    const auto *ph = static_cast<const dl_elf64_phdr *>(m->phdr);
    const bool text = m->dynamic_info[DL_DT_TEXTREL] != 0;
    const uint64_t table = reinterpret_cast<uint64_t>(m->phdr) - m->load_base;
    const uint64_t table_end = table + m->phnum * sizeof(dl_elf64_phdr);
    unsigned segments = 0;
    for (uint64_t i = 0; i < m->phnum && segments < DL_BOUNDS_MAX_SEGMENTS; ++i) {
      if (ph[i].p_type != DL_PT_LOAD || (!text && !(ph[i].p_flags & DL_PF_W))) continue;
      ++segments;
      const uint64_t a = ph[i].p_vaddr, b = a + ph[i].p_memsz;
      if (b < a) continue;
      if (!m->phdr || table_end <= a || b <= table) {
        add(a, b);
        continue;
      }
      if (a < table) add(a, table);
      if (table_end < b) add(table_end, b);
    }
    // The widest range again from its first aligned word, counted in words.
    const uint64_t lo8 = (lo + 7) & ~uint64_t{7};
    if (starts > lo8 - lo) {
      first_word = lo8;
      words = (starts - (lo8 - lo) + 7) / 8;
      w_lo = first_word;
      w_hi = first_word + 8 * (words - 1);
    }
  }
  void add(uint64_t a, uint64_t b) {
    if (count == DL_BOUNDS_MAX_SEGMENTS + 1) return;  // overlapping segments: fewer places
    from[count] = a;
    to[count++] = b;
    if (b - a >= 8 && b - a - 7 > starts) {
      lo = a;
      starts = b - a - 7;
    }
  }
  bool ok(uint64_t off, uint64_t size) const {
    for (unsigned i = 0; i < count; ++i)
      if (off >= from[i] && off <= to[i] && size <= to[i] - off) return true;
    return false;
  }
  bool word_ok(uint64_t off) const { return off - lo < starts || ok(off, 8); }
  // An aligned place of the widest range, in one compare: rotated right by three bits, a
  // misaligned distance becomes larger than any word count (the range never wraps).
  bool aligned_word_fast(uint64_t off) const {
    const uint64_t d = off - first_word;
    return ((d >> 3) | (d << 61)) < words;
  }
};

inline void check_place(const dl_module *m, const Places &p, uint64_t off, uint64_t size) {
  if (!p.ok(off, size)) damaged(m, "relocation outside the writable segments");
}

// A place of 64-bit stores (one word, or the two of a TLS descriptor): also aligned, as the
// stores need (the load base is page aligned, so the offset tells).
inline void check_words(const dl_module *m, const Places &p, uint64_t off, uint64_t size) {
  if (size == 8 && p.aligned_word_fast(off)) return;
  if (off & 7) damaged(m, "misaligned relocation");
  if (!(size == 8 ? p.word_ok(off) : p.ok(off, size)))
    damaged(m, "relocation outside the writable segments");
}

// 64-bit places are aligned (the slot store in particular must be one store); the narrow
// data relocations may sit anywhere.
void store64(uint64_t place, uint64_t v) { *reinterpret_cast<uint64_t *>(place) = v; }
uint64_t load64(uint64_t place) { return *reinterpret_cast<const uint64_t *>(place); }

uint64_t peek64(uint64_t place) {
  uint64_t v;
  __builtin_memcpy(&v, reinterpret_cast<const void *>(place), sizeof v);
  return v;
}

void debug_patch(uint64_t place, uint64_t old) {
  if (_dl_debug_reloc && _dl_debug_detail)
    _dl_dprintf(_dl_debug_file, "\tpatch: %zx ==> %zx @ %p", old, peek64(place), place);
}

unsigned type_class_of(uint32_t type) {
  switch (type) {
    case DL_R_AARCH64_JUMP_SLOT:
    case DL_R_AARCH64_TLS_DTPMOD64:
    case DL_R_AARCH64_TLS_DTPREL64:
    case DL_R_AARCH64_TLS_TPREL64:
    case DL_R_AARCH64_TLSDESC:
      return DL_CLASS_JMP_SLOT;
    case DL_R_AARCH64_COPY:
      return DL_CLASS_COPY;
    default:
      return 0;
  }
}

bool known_type(uint32_t type) {
  switch (type) {
    case DL_R_AARCH64_NONE:
    case DL_R_AARCH64_ABS64:
    case DL_R_AARCH64_ABS32:
    case DL_R_AARCH64_ABS16:
    case DL_R_AARCH64_COPY:
    case DL_R_AARCH64_GLOB_DAT:
    case DL_R_AARCH64_JUMP_SLOT:
    case DL_R_AARCH64_RELATIVE:
    case DL_R_AARCH64_TLS_DTPMOD64:
    case DL_R_AARCH64_TLS_DTPREL64:
    case DL_R_AARCH64_TLS_TPREL64:
    case DL_R_AARCH64_TLSDESC:
      return true;
    default:
      return false;
  }
}

void set_tlsdesc(const dl_module *m, const dl_elf64_rela *r, uint64_t place) {
  // Binding a lazily bound module's slots again (RTLD_NOW later) leaves its descriptors,
  // which other threads may be using or resolving.
  if (m->state_flags & DL_STATE_JMP_BOUND) return;
  // Resolved on first use: the trampoline finds its RELA entry in the second word.
  store64(place + 8, reinterpret_cast<uint64_t>(r));
  store64(place, m->load_base + m->dynamic_info[DL_DI_TLSDESC_PLT]);
}

#if defined(__aarch64__)
const dl_tlsdesc_entries tlsdesc_entries = {
    reinterpret_cast<void *>(_dl_tlsdesc_hold), reinterpret_cast<void *>(_dl_tlsdesc_return),
    reinterpret_cast<void *>(_dl_tlsdesc_undefweak), reinterpret_cast<void *>(_dl_tlsdesc_dynamic)};
#else
const dl_tlsdesc_entries tlsdesc_entries = {};  // host builds have no entry code
#endif

// A descriptor of a module without a trampoline (DT_TLSDESC_PLT; lld links so) is resolved
// now, the way its first use would: def is the defining module (null: weak and undefined),
// s the variable's offset in its block.
void resolve_tlsdesc_now(dl_module *def, uint64_t s, uint64_t addend, uint64_t place) {
  void *entry, *arg;
  if (!def) {
    entry = tlsdesc_entries.undefweak;
    arg = reinterpret_cast<void *>(addend);
  } else if (def->l_tls_offset == 0 &&
             (!_dl_try_allocate_static_tls || _dl_try_allocate_static_tls(def) != 0)) {
    entry = tlsdesc_entries.dynamic;
    arg = _dl_make_tlsdesc_dynamic(def, s + addend);
    if (!arg) {
      _dl_dprintf(2, "%s: out of memory\n", _dl_progname);
      _dl_halt();
    }
  } else {
    entry = tlsdesc_entries.ret;
    arg = reinterpret_cast<void *>(static_cast<uint64_t>(def->l_tls_offset) + s + addend);
  }
  store64(place + 8, reinterpret_cast<uint64_t>(arg));
  store64(place, reinterpret_cast<uint64_t>(entry));
}

// What a symbol reference resolves to: S, and the defining module (null when not found).
struct Resolved {
  uint64_t s;
  dl_module *def;
};

// The lookup of entry `symidx` (non-zero) of m's symbol table. Each is made afresh: a
// cache of the last answers per table hit too rarely (a few of a hundred lookups at the
// start of C and C++ programs alike) to pay for its upkeep on every miss.
[[gnu::noinline]] Resolved resolve(dl_module *m, dl_scope *scope, uint32_t symidx,
                                   unsigned type_class) {
  const dl_elf64_sym *sym = &symtab(m)[symidx];
  dl_sym_ref ref = {sym, nullptr};
  const uint64_t s = reinterpret_cast<uint64_t>(
      _dl_find_hash_local(sym_name(m, sym), scope, m, type_class, &ref));
  // A thread-local definition at offset 0 is still a definition.
  const bool found = s != 0 || (ref.module && dl_sym_type(ref.sym) == DL_STT_TLS);
  return {s, found ? ref.module : nullptr};
}

// Full rule for one entry: 0 done, 1 unresolvable symbol, -1 unsupported type.
template <bool Debug>
int apply_full(dl_module *m, dl_scope *scope, const dl_elf64_rela *r, const Places &places) {
  const uint32_t type = dl_rela_type(r);
  const uint32_t symidx = dl_rela_sym(r);
  const dl_elf64_sym *sym = &symtab(m)[symidx];
  const uint64_t place = m->load_base + r->r_offset;
  const uint64_t addend = static_cast<uint64_t>(r->r_addend);
  const bool eager_tlsdesc = type == DL_R_AARCH64_TLSDESC && !m->dynamic_info[DL_DI_TLSDESC_PLT];

  uint64_t s = 0;  // symbol entry 0 is all zeros
  dl_module *def = m;
  if (symidx != 0 && eager_tlsdesc &&
      (dl_sym_bind(sym) == DL_STB_LOCAL || dl_sym_visibility(sym) != DL_STV_DEFAULT)) {
    // As its first use would: a local or hidden variable is the module's own.
    s = sym->st_value;
  } else if (symidx != 0) {
    const Resolved res = resolve(m, scope, symidx, type_class_of(type));
    s = res.s;
    if (res.def) {
      def = res.def;
    } else {
      if (dl_sym_bind(sym) != DL_STB_WEAK) return 1;
      def = nullptr;  // weak and undefined: S is 0 and no module defines it
    }
  }
  if (!known_type(type)) return -1;
  if (type == DL_R_AARCH64_NONE) return 0;
  switch (type) {
    case DL_R_AARCH64_ABS32:
      check_place(m, places, r->r_offset, 4);
      break;
    case DL_R_AARCH64_ABS16:
      check_place(m, places, r->r_offset, 2);
      break;
    case DL_R_AARCH64_COPY:
      check_place(m, places, r->r_offset, symidx ? sym->st_size : 0);
      break;
    case DL_R_AARCH64_TLSDESC:
      check_words(m, places, r->r_offset, 16);
      break;
    default:
      check_words(m, places, r->r_offset, 8);
      break;
  }

  const uint64_t old = (Debug && _dl_debug_reloc && _dl_debug_detail) ? peek64(place) : 0;
  switch (type) {
    case DL_R_AARCH64_ABS64:
    case DL_R_AARCH64_GLOB_DAT:
    case DL_R_AARCH64_JUMP_SLOT:
    case DL_R_AARCH64_TLS_DTPREL64:
      store64(place, s + addend);
      break;
    case DL_R_AARCH64_ABS32: {
      uint32_t v = static_cast<uint32_t>(s + addend);
      __builtin_memcpy(reinterpret_cast<void *>(place), &v, sizeof v);
      break;
    }
    case DL_R_AARCH64_ABS16: {
      uint16_t v = static_cast<uint16_t>(s + addend);
      __builtin_memcpy(reinterpret_cast<void *>(place), &v, sizeof v);
      break;
    }
    case DL_R_AARCH64_COPY:
      // The size is the referencing (program-side) symbol's: that is the room reserved.
      if (s && symidx && sym->st_size) {
        // The definition must hold as many bytes as the room reserved for the copy.
        dl_module_bounds b;
        if (!def || _dl_bounds_from_phdrs(&b, def->phdr, def->phnum, def->load_base, 0) ||
            !_dl_bounds_contain(&b, s, sym->st_size, DL_IN_MEMORY))
          damaged(m, "copy relocation larger than its definition");
        _dl_memcpy(reinterpret_cast<void *>(place), reinterpret_cast<const void *>(s),
                   sym->st_size);
      }
      break;
    case DL_R_AARCH64_RELATIVE:
      store64(place, m->load_base + addend);
      break;
    case DL_R_AARCH64_TLS_DTPMOD64:
      // A weak undefined thread-local reference has no module: index 0 (no TLS).
      store64(place, def ? def->l_tls_modid : 0);
      break;
    case DL_R_AARCH64_TLS_TPREL64:
      if (def) {
        if (def->l_tls_offset == 0 &&
            (!_dl_try_allocate_static_tls || _dl_try_allocate_static_tls(def) != 0)) {
          _dl_dprintf(2, "cannot allocate memory in static TLS block");
          _dl_halt();
        }
        store64(place, s + addend + static_cast<uint64_t>(def->l_tls_offset));
      } else {
        store64(place, s + addend);  // no block to be relative to
      }
      break;
    case DL_R_AARCH64_TLSDESC:
      if (eager_tlsdesc)
        resolve_tlsdesc_now(def, s, addend, place);
      else
        set_tlsdesc(m, r, place);
      break;
  }
  if (Debug) debug_patch(place, old);
  return 0;
}

// Lazy rule, for jump slot tables: slots point into the module's own first linkage entry.
template <bool Debug>
int apply_lazy(dl_module *m, const dl_elf64_rela *r, const Places &places) {
  const uint64_t place = m->load_base + r->r_offset;
  const uint32_t type = dl_rela_type(r);
  if (type == DL_R_AARCH64_NONE) return 0;
  if (type != DL_R_AARCH64_JUMP_SLOT && type != DL_R_AARCH64_TLSDESC) return -1;
  check_words(m, places, r->r_offset, type == DL_R_AARCH64_TLSDESC ? 16 : 8);
  const uint64_t old = (Debug && _dl_debug_reloc && _dl_debug_detail) ? peek64(place) : 0;
  if (type == DL_R_AARCH64_JUMP_SLOT)
    store64(place, m->load_base + load64(place));
  else
    set_tlsdesc(m, r, place);
  if (Debug) debug_patch(place, old);
  return 0;
}

// The formatter takes every %x argument as a 64-bit word.
void debug_entry(const dl_module *m, const dl_elf64_rela *r) {
  const uint32_t symidx = dl_rela_sym(r);
  if (!_dl_debug_symbols && !_dl_debug_reloc) return;
  const dl_elf64_sym *sym = &symtab(m)[symidx];
  const char *name = symidx ? sym_name(m, sym) : "";
  if (_dl_debug_symbols && symidx != 0)
    _dl_dprintf(_dl_debug_file, "\n%s\n\tvalue=%zx\tsize=%zx\tinfo=%x\tother=%x\tshndx=%x", name,
                sym->st_value, sym->st_size, static_cast<uint64_t>(sym->st_info),
                static_cast<uint64_t>(sym->st_other), static_cast<uint64_t>(sym->st_shndx));
  if (_dl_debug_reloc) {
    if (_dl_debug_symbols)
      _dl_dprintf(_dl_debug_file, "\n\t");
    else
      _dl_dprintf(_dl_debug_file, "\n%s\n\t", symidx ? name : "sym=0x0");
    _dl_dprintf(_dl_debug_file, "%zx\toffset=%zx", static_cast<uint64_t>(dl_rela_type(r)),
                r->r_offset);
    _dl_dprintf(_dl_debug_file, "\taddend=%zx", static_cast<uint64_t>(r->r_addend));
    _dl_dprintf(_dl_debug_file, "\n");
  }
}

// The entries of one table; `Debug` when the loader reports what it relocates (read once:
// the flags are the loader's exported variables, each a load through the GOT). The common
// entries, a 64-bit S + A with a symbol and a lazy jump slot, take a short way with the
// same effect as the full rule.
template <bool Debug>
int walk_entries(dl_module *m, dl_scope *scope, const dl_elf64_rela *r, unsigned long n,
                 bool lazy) {
  int unresolved = 0;
  const Places places(m);
  dl_scope chain;
  const uint64_t base = m->load_base;
  const uint32_t sym_limit = m->sym_limit;
  dl_scope *const full_scope = scope ? scope : _dl_lookup_chain(m, &chain);
  for (const dl_elf64_rela *const end = r + n; r != end; ++r) {
    const uint32_t symidx = dl_rela_sym(r);
    const uint32_t type = dl_rela_type(r);
    if (__builtin_expect(symidx >= sym_limit, 0) && symidx != 0)
      damaged(m, "relocation symbol index outside the symbol table");
    if (Debug) debug_entry(m, r);
    int res;
    if (!lazy && symidx != 0 &&
        (type == DL_R_AARCH64_GLOB_DAT || type == DL_R_AARCH64_JUMP_SLOT ||
         type == DL_R_AARCH64_ABS64)) {
      const Resolved v = resolve(m, full_scope, symidx,
                                 type == DL_R_AARCH64_JUMP_SLOT ? DL_CLASS_JMP_SLOT : 0);
      if (v.def || dl_sym_bind(&symtab(m)[symidx]) == DL_STB_WEAK) {
        check_words(m, places, r->r_offset, 8);
        const uint64_t place = base + r->r_offset;
        const uint64_t old = (Debug && _dl_debug_reloc && _dl_debug_detail) ? peek64(place) : 0;
        store64(place, v.s + static_cast<uint64_t>(r->r_addend));
        if (Debug) debug_patch(place, old);
        continue;
      }
      res = 1;
    } else if (lazy && type == DL_R_AARCH64_JUMP_SLOT) {
      check_words(m, places, r->r_offset, 8);
      const uint64_t place = base + r->r_offset;
      const uint64_t old = (Debug && _dl_debug_reloc && _dl_debug_detail) ? peek64(place) : 0;
      store64(place, base + load64(place));
      if (Debug) debug_patch(place, old);
      continue;
    } else {
      // Without a trampoline a descriptor cannot wait for its first use.
      const bool full = !lazy || (type == DL_R_AARCH64_TLSDESC &&
                                  !m->dynamic_info[DL_DI_TLSDESC_PLT]);
      res = full ? apply_full<Debug>(m, full_scope, r, places) : apply_lazy<Debug>(m, r, places);
      if (res == 0) continue;
    }
    _dl_dprintf(2, "\n%s: ", _dl_progname);
    if (symidx) _dl_dprintf(2, "symbol '%s': ", sym_name(m, &symtab(m)[symidx]));
    if (res < 0) {
      _dl_dprintf(2, "can't handle reloc type %x\n", static_cast<uint64_t>(type));
      stop_relocating();
    }
    _dl_dprintf(2, "can't resolve symbol\n");
    unresolved += res;
  }
  return unresolved;
}

int walk(dl_search_node *node, dl_scope *scope, unsigned long rel_addr, unsigned long rel_size,
         bool lazy) {
  dl_module *m = node->module;
  const auto *r = reinterpret_cast<const dl_elf64_rela *>(rel_addr);
  const unsigned long n = rel_size / sizeof(dl_elf64_rela);
  if (_dl_debug_reloc || _dl_debug_symbols) return walk_entries<true>(m, scope, r, n, lazy);
  return walk_entries<false>(m, scope, r, n, lazy);
}

[[noreturn]] void assert_failed(const char *function, int line, const char *condition) {
  _dl_dprintf(_dl_debug_file, "%s:%i: assert(%s)\n", function, line, condition);
  _dl_halt();
}

int bind_jump_slots(dl_search_node *node, dl_scope *scope, int now_flag) {
  dl_module *m = node->module;
  const unsigned long table = m->dynamic_info[DL_DT_JMPREL];
  const unsigned long size = m->dynamic_info[DL_DT_PLTRELSZ];
  const bool bound = m->state_flags & DL_STATE_JMP_BOUND;
  const bool had_now = m->open_flags & DL_OPEN_BIND_NOW;
  int unresolved = 0;
  if (m->dynamic_info[DL_DT_BIND_NOW]) {
    m->open_flags |= DL_OPEN_BIND_NOW;
    if (!(bound && had_now)) unresolved = walk(node, scope, table, size, false);
  } else {
    m->open_flags |= static_cast<uint64_t>(now_flag);
    if (m->open_flags & DL_OPEN_BIND_NOW) {
      if (!bound || !had_now) unresolved = walk(node, scope, table, size, false);
    } else if (!bound) {
      unresolved = walk(node, scope, table, size, true);
    }
  }
  m->state_flags |= DL_STATE_JMP_BOUND;
  return unresolved;
}

}  // namespace

namespace {

// The leading relative entries of a RELA table, batched (relative_batch.h). Unscheduled (by
// GCC, which builds the loader), so that the addend of one entry and the offset of the next
// stay neighbouring loads, which pair.
#if defined(__clang__)
#define DL_PAIRED_LOADS
#else
#define DL_PAIRED_LOADS __attribute__((optimize("no-schedule-insns", "no-schedule-insns2")))
#endif
DL_PAIRED_LOADS void relocate_relative(const dl_module *m, const dl_elf64_rela *r,
                                       unsigned long count, const Places &p) {
  const uint64_t base = m->load_base;
  dl_relocate_relative_batched(base, r, count, p.w_lo, p.w_hi,
                               [&](const dl_elf64_rela *e, unsigned long n) __attribute__((always_inline)) {
                                 for (const dl_elf64_rela *const end = e + n; e < end; ++e) {
                                   const uint64_t off = e->r_offset;
                                   if (__builtin_expect(!p.aligned_word_fast(off), 0))
                                     check_words(m, p, off, 8);
                                   store64(base + off, base + static_cast<uint64_t>(e->r_addend));
                                 }
                               });
}

}  // namespace

extern "C" int _dl_parse_relocation_information(dl_search_node *node, dl_scope *scope,
                                                unsigned long rel_addr, unsigned long rel_size) {
  return walk(node, scope, rel_addr, rel_size, false);
}

extern "C" int _dl_parse_lazy_relocation_information(dl_search_node *node,
                                                     unsigned long rel_addr,
                                                     unsigned long rel_size) {
  return walk(node, nullptr, rel_addr, rel_size, true);
}

extern "C" int _dl_fixup(dl_search_node *node, dl_scope *scope, int now_flag) {
  // The last module of the list is relocated first, the program last.
  if (node->next) {
    if (int r = _dl_fixup(node->next, scope, now_flag)) return r;
  }
  dl_module *m = node->module;
  uint64_t *info = m->dynamic_info;
  const bool relocated = m->state_flags & DL_STATE_RELOCATED;
  if (!relocated && _dl_debug)
    _dl_dprintf(_dl_debug_file, "%s:%i: relocation processing: %s\n", "_dl_fixup", 1026, m->name);

  if (info[DL_DT_REL]) {
    if (_dl_debug)
      _dl_dprintf(_dl_debug_file, "%s:%i: %s: can't handle %s relocation records\n", "_dl_fixup",
                  1029, _dl_progname, "REL");
    return 1;
  }
  if (info[DL_DT_RELRENT] != 0 && info[DL_DT_RELRENT] != sizeof(uint64_t))
    assert_failed("_dl_fixup", 1037, "tpnt->dynamic_info[DT_RELRENT] == sizeof(ElfW(Relr))");

  // Relative words are added to in place, so a module already relocated (the loader
  // relocated itself) must not see its table again.
  if (info[DL_DT_RELR] && info[DL_DT_RELRSZ] && !relocated) {
    const uint64_t *start = reinterpret_cast<const uint64_t *>(m->load_base + info[DL_DT_RELR]);
    const uint64_t *end = start + info[DL_DT_RELRSZ] / sizeof(uint64_t);
    if (_dl_debug)
      _dl_dprintf(_dl_debug_file, "%s:%i: Relocating DT_RELR in %s: start:%p, end:%p\n",
                  "_dl_fixup", 1037, m->name, start, end);
    const Places places(m);
    dl_relr_walk(
        m->load_base, start, end,
        [&](uint64_t first, uint64_t last) {
          return places.aligned_word_fast(first) && places.aligned_word_fast(last);
        },
        [&](uint64_t off) { check_words(m, places, off, 8); });
  }

  int unresolved = 0;
  if (info[DL_DT_RELA] && !relocated) {
    const unsigned long table = info[DL_DT_RELA];
    unsigned long size = info[DL_DT_RELASZ];
    unsigned long relative = info[DL_DI_RELACOUNT];
    if (relative > size / sizeof(dl_elf64_rela)) relative = size / sizeof(dl_elf64_rela);
    if (relative)
      relocate_relative(m, reinterpret_cast<const dl_elf64_rela *>(table), relative, Places(m));
    unsigned long done = relative * sizeof(dl_elf64_rela);
    unresolved += _dl_parse_relocation_information(node, scope, table + done, size - done);
  }
  // Also without a RELA table (a library whose relocations are all in its jump-slot table):
  // a static TLS block placed later must then be initialised at once.
  m->state_flags |= DL_STATE_RELOCATED;

  if (info[DL_DT_JMPREL]) unresolved += bind_jump_slots(node, scope, now_flag);
  return unresolved;
}

DL_HIDDEN void **_dl_relocation_recovery = nullptr;
DL_HIDDEN dl_scope *_dl_scope_published = nullptr;
DL_HIDDEN unsigned long _dl_scope_readers = 0;

namespace {

const dl_elf64_rela *jump_slot_entry(const dl_module *module, unsigned long distance) {
  return reinterpret_cast<const dl_elf64_rela *>(module->dynamic_info[DL_DT_JMPREL] +
                                                 3 * distance);
}

// The rare ends of a lazy binding, out of the way of the common one; they find the name
// again from the entry.
[[gnu::noinline, noreturn]] void unresolved(const dl_module *module, const dl_elf64_rela *r) {
  _dl_dprintf(2, "%s: can't resolve symbol '%s'\n", _dl_progname,
              sym_name(module, &symtab(module)[dl_rela_sym(r)]));
  _dl_halt();
}

[[gnu::noinline]] void debug_binding(const dl_module *module, const dl_elf64_rela *r,
                                     unsigned long target) {
  const uint64_t *slot = reinterpret_cast<const uint64_t *>(module->load_base + r->r_offset);
  if (reinterpret_cast<uintptr_t>(slot) > 0x3fffffff) return;
  _dl_dprintf(_dl_debug_file, "\nresolve function: %s",
              sym_name(module, &symtab(module)[dl_rela_sym(r)]));
  if (_dl_debug_detail)
    _dl_dprintf(_dl_debug_file, "\tpatch %p ==> %zx @ %p", *slot, target, slot);
}

}  // namespace

extern "C" unsigned long _dl_linux_resolver(dl_module *module, unsigned long distance) {
  // The entry's place and symbol were checked when the table was walked at load. A slot
  // is 8 bytes and its entry 24: the distance must be a whole number of slots, below 2^61
  // so that three times it cannot wrap, and its entry must start inside the table.
  if ((distance & 0xe000000000000007ull) ||
      3 * distance >= module->dynamic_info[DL_DT_PLTRELSZ]) {
    _dl_report_damaged(module->name, "jump slot outside its table");
    _dl_halt();  // in a lazy call of any thread: nothing to return to
  }
  const dl_elf64_rela *r = jump_slot_entry(module, distance);
  const char *name = sym_name(module, &symtab(module)[dl_rela_sym(r)]);
  // Counted before the scope is read: whoever replaces it afterwards waits for this lookup.
  // The counter's address is made once (hidden from the optimiser, which would make it
  // again after the lookup).
  unsigned long *readers = &_dl_scope_readers;
  __asm__("" : "+r"(readers));
  __atomic_add_fetch(readers, 1, __ATOMIC_SEQ_CST);
  dl_scope chain;
  dl_scope *scope = _dl_lookup_chain(module, &chain);
  if (dl_scope *published = __atomic_load_n(&_dl_scope_published, __ATOMIC_SEQ_CST)) {
    dl_scope *local = scope == &chain ? chain.next : nullptr;
    chain = {published->modules, published->count, local};
    scope = &chain;
  }
  unsigned long target = reinterpret_cast<unsigned long>(
      _dl_find_hash_local(name, scope, module, DL_CLASS_JMP_SLOT, nullptr));
  __atomic_sub_fetch(readers, 1, __ATOMIC_SEQ_CST);
  if (!target) unresolved(module, r);
  if (_dl_debug_bindings) debug_binding(module, r, target);
  // With nofixups every call comes back here, which makes each binding visible.
  if (!_dl_debug_nofixups)
    *reinterpret_cast<uint64_t *>(module->load_base + r->r_offset) = target;
  return target;
}

extern "C" dl_scope *_dl_lookup_chain(dl_module *module, dl_scope *chain) {
  if (!_dl_loaded_modules) return nullptr;
  dl_scope *global = &_dl_loaded_modules->scope;
  if (!module || module == _dl_loaded_modules || !module->scope.count) return global;
  *chain = *global;
  chain->next = &module->scope;
  return chain;
}

extern "C" void _dl_protect_relro(dl_module *module) {
  const uint64_t page = _dl_pagesize ? _dl_pagesize : 4096;
  const uint64_t from = module->load_base + module->relro_addr;
  const uint64_t start = from & ~(page - 1);
  const uint64_t end = (from + module->relro_size) & ~(page - 1);
  if (_dl_debug)
    _dl_dprintf(_dl_debug_file, "%s:%i: RELRO protecting %s:  start:%zx, end:%zx\n",
                "_dl_protect_relro", 124, module->name, start, end);
  if (start == end) return;  // a partial last page stays writable
  if (!_dl_sys_mprotect ||
      _dl_sys_mprotect(reinterpret_cast<void *>(start), end - start, DL_PROT_READ) < 0) {
    _dl_dprintf(2, "%s: cannot apply additional memory protection after relocation",
                module->name);
    _dl_halt();
  }
}
