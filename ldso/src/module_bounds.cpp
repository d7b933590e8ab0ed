// The checks of a module's contents against its segments (dl_bounds.h): what a dynamic
// section, a hash table or a TLS header names must lie inside the module before the loader
// reads or writes it. Each check runs once per module.
#include <ldso/dl_core.h>

namespace {

constexpr uint64_t kSymSize = sizeof(dl_elf64_sym);
constexpr uint64_t kRelaSize = sizeof(dl_elf64_rela);
constexpr uint32_t kNoLimit = ~0u;

// Header i of a table that need not be aligned; the fixed size keeps the copy inline.
dl_elf64_phdr phdr_at(const void *table, uint64_t i) {
  dl_elf64_phdr ph;
  __builtin_memcpy(&ph, static_cast<const char *>(table) + i * sizeof ph, sizeof ph);
  return ph;
}

// Saturates where a plain cast would wrap: 0x100000005 becomes 0xffffffff and not 5, so a very
// large table does not end up with a tiny limit.
uint32_t clamp32(uint64_t v) { return v > kNoLimit ? kNoLimit : static_cast<uint32_t>(v); }

// Finds the first segment that holds the whole range and has the access asked for in kind. A range
// that runs from one segment into the next is refused even if the two touch. DL_IN_FILE stops at
// the end of the file data; otherwise the zero-filled tail counts too.
const dl_segment *segment_of(const dl_module_bounds *b, uint64_t addr, uint64_t len,
                             unsigned kind) {
  for (unsigned i = 0; i < b->count; ++i) {
    const dl_segment &s = b->seg[i];
    if ((kind & DL_IN_WRITABLE) && !(s.flags & DL_PF_W)) continue;
    if ((kind & DL_IN_EXEC) && !(s.flags & DL_PF_X)) continue;
    const uint64_t end = (kind & DL_IN_FILE) ? s.file_end : s.end;
    // Written with a subtraction because addr + len could wrap, and addr <= end is tested first so
    // that end - addr cannot. With end 0x2000 and addr 0x1ff0, a len of 0x20 exceeds the 0x10
    // bytes left and is refused. A zero length exactly at end passes.
    if (addr >= s.start && addr <= end && len <= end - addr) return &s;
  }
  return nullptr;
}

// Valid only for a power of two: a - 1 is then the mask of the low bits that must be clear. For a
// = 8, 0x1004 leaves 4 and fails.
bool aligned(uint64_t v, uint64_t a) { return (v & (a - 1)) == 0; }

// A table of `len` bytes at `addr` (0: absent) inside file data, aligned to `align`.
bool table_ok(const dl_module_bounds *b, uint64_t addr, uint64_t len, uint64_t align) {
  // An absent table passes whatever its length, so a caller that cares about a size without an
  // address must test for that itself.
  return !addr || (aligned(addr, align) && segment_of(b, addr, len, DL_IN_FILE));
}

// A link-time entry rebased the way its users rebase it.
uint64_t rebased(const dl_module_bounds *b, uint64_t v) { return v ? b->load_base + v : 0; }

// Checks the four-word header, then that the bloom words and buckets after it fit in the same
// segment, and derives how far chains may be followed. lim->sym_limit must already be set from the
// symbol table, since it caps the result.
const char *check_gnu_hash(const dl_module_bounds *b, uint64_t table, dl_module_limits *lim) {
  const char *bad = "GNU hash table outside the file data";
  if (!aligned(table, 8)) return bad;
  const dl_segment *s = segment_of(b, table, 16, DL_IN_FILE);
  if (!s) return bad;
  const auto *w = reinterpret_cast<const uint32_t *>(table);
  const uint64_t nbuckets = w[0], symbias = w[1], nwords = w[2], shift = w[3];
  // GNU hash lookup selects a bloom word by masking with the count minus one, which works only for
  // a power of two.
  if (nwords == 0 || (nwords & (nwords - 1)) != 0)
    return "GNU hash bloom word count not a power of two";
  // Shifting a 32-bit hash by 32 or more is undefined.
  if (shift >= 32) return "GNU hash bloom shift too large";
  // All counts are below 2^32: these sums cannot wrap.
  const uint64_t chains = table + 16 + nwords * 8 + nbuckets * 4;
  // For a table at 0x1000 with 4 bloom words and 3 buckets, the chains start at 0x1000 + 16 + 32 +
  // 12 = 0x103c. The second comparison catches a sum that wrapped because table itself lies near
  // the top of the address space.
  if (chains > s->file_end || chains < table) return bad;
  const uint64_t chain_room = (s->file_end - chains) / 4;
  lim->gnu_symbias = static_cast<uint32_t>(symbias);
  // Chain word i belongs to symbol symbias + i, so this is the first symbol index without a chain
  // word in the file data. With symbias 10 and 40 bytes left there is room for 10 words and end is
  // 20; a sym_limit of 15 would lower the limit to 15.
  const uint64_t end = symbias + chain_room;
  lim->gnu_chain_limit = clamp32(end < lim->sym_limit ? end : lim->sym_limit);
  return nullptr;
}

const char *check_sysv_hash(const dl_module_bounds *b, uint64_t table, dl_module_limits *lim) {
  const char *bad = "SysV hash table outside the file data";
  if (!aligned(table, 4)) return bad;
  const dl_segment *s = segment_of(b, table, 8, DL_IN_FILE);
  if (!s) return bad;
  const auto *w = reinterpret_cast<const uint32_t *>(table);
  const uint64_t nbucket = w[0], nchain = w[1];
  // Both counts are below 2^32, so the left side cannot wrap, and segment_of has shown that the 8
  // header bytes fit, so the right side cannot either. Three buckets and five chain words need 32
  // bytes after the header.
  if ((nbucket + nchain) * 4 > s->file_end - table - 8) return bad;
  // A SysV table has one chain word per symbol, so nchain may tighten the estimate made from the
  // symbol table's position, but never raise it.
  if (nchain < lim->sym_limit) lim->sym_limit = static_cast<uint32_t>(nchain);
  return nullptr;
}

// An array of `size` bytes of 64-bit words at link-time address `v`.
bool array_ok(const dl_module_bounds *b, uint64_t v, uint64_t size) {
  const uint64_t at = b->load_base + v;
  // Unlike the tables checked by table_ok, an array may reach into the zero-filled part of a
  // segment.
  return !v || (aligned(at, 8) && segment_of(b, at, size, DL_IN_MEMORY));
}

// An entry point: an instruction (4-byte aligned) inside an executable segment.
bool code_ok(const dl_module_bounds *b, uint64_t v) {
  return !v || (aligned(b->load_base + v, 4) && segment_of(b, b->load_base + v, 4, DL_IN_EXEC));
}

}  // namespace

extern "C" {

// Records the run-time range and access of each PT_LOAD in b, which the other checks then search.
// Returns null on success or a message; after a message b is only partly filled.
const char *_dl_bounds_from_phdrs(dl_module_bounds *b, const void *phdrs, uint64_t phnum,
                                  uint64_t load_base, int text_writable) {
  b->load_base = load_base;
  b->count = 0;
  for (uint64_t i = 0; i < phnum; ++i) {
    const dl_elf64_phdr ph = phdr_at(phdrs, i);
    if (ph.p_type != DL_PT_LOAD) continue;
    if (b->count == DL_BOUNDS_MAX_SEGMENTS) return "too many loadable segments";
    const uint64_t start = load_base + ph.p_vaddr;
    // A wrapped sum shows up as smaller than what it started from: 0xfffffffffffff000 + 0x2000
    // gives 0x1000. Since p_filesz may not exceed p_memsz, file_end cannot wrap either and never
    // passes end.
    if (ph.p_filesz > ph.p_memsz || start < load_base || start + ph.p_memsz < start)
      return "loadable segment wraps the address space";
    dl_segment &s = b->seg[b->count++];
    s.start = start;
    s.file_end = start + ph.p_filesz;
    s.end = start + ph.p_memsz;
    // A library with DT_TEXTREL is checked before its text is unprotected, so its segments are
    // counted as writable already.
    s.flags = ph.p_flags | (text_writable ? DL_PF_W : 0);
  }
  return nullptr;
}

int _dl_bounds_contain(const dl_module_bounds *b, uint64_t addr, uint64_t len, unsigned kind) {
  return segment_of(b, addr, len, kind) != nullptr;
}

// Checks the parsed entries and fills in the symbol limits. The order matters: the symbol table
// sets sym_limit first, and the hash table then narrows it. The entries in info are mixed:
// DT_STRTAB, DT_SYMTAB and DT_PLTGOT are used as run-time addresses, while DT_RELR, the arrays and
// the entry points still need load_base.
const char *_dl_check_dynamic(const dl_module_bounds *b, const uint64_t *info,
                              dl_module_limits *lim) {
  // Zeroed first so that a module without a symbol table ends with limits that admit no symbol.
  lim->sym_limit = 0;
  lim->gnu_symbias = 0;
  lim->gnu_chain_limit = 0;

  const uint64_t strtab = info[DL_DT_STRTAB], strsz = info[DL_DT_STRSZ];
  if (strtab) {
    // Every name then ends inside the table: offsets below DT_STRSZ are enough.
    if (!strsz || !segment_of(b, strtab, strsz, DL_IN_FILE) ||
        reinterpret_cast<const char *>(strtab)[strsz - 1] != '\0')
      return "string table outside the file data";
  } else if (strsz) {
    return "string table size without a string table";
  }

  const uint64_t symtab = info[DL_DT_SYMTAB];
  if (symtab) {
    if (!strtab) return "symbol table without a string table";
    const dl_segment *s =
        aligned(symtab, 8) ? segment_of(b, symtab, kSymSize, DL_IN_FILE) : nullptr;
    if (!s) return "symbol table outside the file data";
    // The dynamic section gives no symbol count, so the bound is the number of whole entries that
    // fit before the file data ends. With 0x300 bytes left and 24-byte entries that is 32.
    lim->sym_limit = clamp32((s->file_end - symtab) / kSymSize);
  }
  // The GNU table takes precedence: when a module has both, the SysV table is neither checked nor
  // used to lower sym_limit.
  if (const uint64_t gnu = info[DL_DI_GNU_HASH]) {
    if (!symtab) return "hash table without a symbol table";
    if (const char *e = check_gnu_hash(b, gnu, lim)) return e;
  } else if (const uint64_t sysv = info[DL_DT_HASH]) {
    if (!symtab) return "hash table without a symbol table";
    if (const char *e = check_sysv_hash(b, sysv, lim)) return e;
  }

  const uint64_t relasz = info[DL_DT_RELASZ];
  if (!table_ok(b, info[DL_DT_RELA], relasz, 8)) return "RELA table outside the file data";
  // Dividing the size avoids a product that could overflow. A 72-byte table holds three 24-byte
  // entries, so a count of 4 is refused.
  if (info[DL_DT_RELA] && info[DL_DI_RELACOUNT] > relasz / kRelaSize)
    return "DT_RELACOUNT beyond its table";
  if (!table_ok(b, info[DL_DT_JMPREL], info[DL_DT_PLTRELSZ], 8))
    return "jump slot table outside the file data";
  // A lazy call enters the resolver through GOT word 2 and names its entry in the table.
  if (info[DL_DT_PLTRELSZ] && !info[DL_DT_JMPREL]) return "jump slot size without a jump slot table";
  if (info[DL_DT_JMPREL] && info[DL_DT_PLTRELSZ] && !info[DL_DT_PLTGOT])
    return "jump slot table without DT_PLTGOT";
  if (info[DL_DT_RELR] && info[DL_DT_RELRSZ] &&
      !table_ok(b, rebased(b, info[DL_DT_RELR]), info[DL_DT_RELRSZ], 8))
    return "RELR table outside the file data";

  if (!array_ok(b, info[DL_DT_INIT_ARRAY], info[DL_DT_INIT_ARRAYSZ]))
    return "initialiser array outside the segments";
  if (!array_ok(b, info[DL_DT_FINI_ARRAY], info[DL_DT_FINI_ARRAYSZ]))
    return "finaliser array outside the segments";
  if (!array_ok(b, info[DL_DT_PREINIT_ARRAY], info[DL_DT_PREINIT_ARRAYSZ]))
    return "preinitialiser array outside the segments";
  if (!code_ok(b, info[DL_DT_INIT]) || !code_ok(b, info[DL_DT_FINI]))
    return "DT_INIT or DT_FINI not at an instruction of the executable segments";
  if (!code_ok(b, info[DL_DI_TLSDESC_PLT]))
    return "DT_TLSDESC_PLT not at an instruction of the executable segments";

  // Loading stores the module and the resolver in words 1 and 2 of the GOT, and the lazy
  // descriptor resolver in the DT_TLSDESC_GOT word.
  if (const uint64_t got = info[DL_DT_PLTGOT])
    if (!aligned(got, 8) || !segment_of(b, got, 24, DL_IN_WRITABLE))
      return "DT_PLTGOT outside the writable segments";
  if (const uint64_t w = rebased(b, info[DL_DI_TLSDESC_GOT]))
    if (!aligned(w, 8) || !segment_of(b, w, 8, DL_IN_WRITABLE))
      return "DT_TLSDESC_GOT outside the writable segments";
  return nullptr;
}

// Alignments 0 and 1 both pass the power-of-two test. Only the p_filesz bytes of the initial image
// must be in the file data; the rest of p_memsz is zero-filled in each thread's block, so a header
// without file bytes needs no address check.
const char *_dl_check_tls_header(const dl_module_bounds *b, const dl_elf64_phdr *tls) {
  const uint64_t a = tls->p_align;
  if ((a & (a - 1)) != 0 || a > DL_TLS_MAX_ALIGN) return "TLS alignment not a small power of two";
  if (tls->p_filesz > tls->p_memsz || tls->p_memsz > DL_TLS_MAX_SIZE)
    return "TLS segment sizes out of range";
  if (tls->p_filesz && !segment_of(b, b->load_base + tls->p_vaddr, tls->p_filesz, DL_IN_FILE))
    return "TLS image outside the file data";
  return nullptr;
}

// Refuses a module whose GOT stores would land in its own mapped program headers, because the
// module keeps a pointer to that table and the stores would alter headers that have already been
// checked.
const char *_dl_check_header_stores(uint64_t table, uint64_t phnum, uint64_t load_base,
                                    const uint64_t *info) {
  const uint64_t table_end = table + phnum * sizeof(dl_elf64_phdr);
  // Two ranges overlap when each starts before the other ends. For a table from 0x1040 to 0x1200,
  // a GOT at 0x11f0 is refused because word 1 lies at 0x11f8; a GOT at 0x11f8 has its stores start
  // at 0x1200 and passes.
  auto in_table = [&](uint64_t at, uint64_t len) { return at < table_end && table < at + len; };
  if (info[DL_DT_PLTGOT] && in_table(info[DL_DT_PLTGOT] + 8, 16))
    return "DT_PLTGOT in the program headers";
  if (info[DL_DI_TLSDESC_GOT] && in_table(load_base + info[DL_DI_TLSDESC_GOT], 8))
    return "DT_TLSDESC_GOT in the program headers";
  return nullptr;
}

const char *_dl_check_phdrs_mapped(const void *image, const dl_image_layout *l) {
  // The table is found at the reservation + e_phoff: some PT_LOAD must map that file
  // range there, that is, at the lowest page plus the file offset.
  const uint64_t size = l->phnum * sizeof(dl_elf64_phdr);
  const uint64_t low = dl_page_down(l->min_vaddr);
  const char *table = static_cast<const char *>(image) + l->phoff;
  for (unsigned i = 0; i < l->phnum; ++i) {
    const dl_elf64_phdr ph = phdr_at(table, i);
    if (ph.p_type != DL_PT_LOAD || l->phoff < ph.p_offset) continue;
    // The whole table must lie in this segment's file bytes. The first comparison keeps the
    // subtraction in the second from wrapping.
    if (l->phoff - ph.p_offset > ph.p_filesz || size > ph.p_filesz - (l->phoff - ph.p_offset))
      continue;
    // An equal difference means file offset f sits at low + f, and so at reservation + f once
    // loaded. With low 0x10000, a segment at 0x10000 with offset 0 qualifies; one at 0x12000 with
    // offset 0x1000 differs by 0x11000 and does not.
    if (ph.p_vaddr - ph.p_offset == low) return nullptr;
  }
  return "program headers not mapped";
}

// Program headers are read from image, but the tables named by info are read through load_base, so
// the segments must be in place before this is called. The first failing check decides the
// message.
const char *_dl_check_library(const void *image, const dl_image_layout *l, uint64_t load_base,
                              const uint64_t *info, dl_module_limits *limits) {
  dl_module_bounds b;
  if (const char *e = _dl_bounds_from_phdrs(&b, static_cast<const char *>(image) + l->phoff,
                                            l->phnum, load_base, info[DL_DT_TEXTREL] != 0))
    return e;
  if (const char *e = _dl_check_phdrs_mapped(image, l)) return e;
  if (const char *e = _dl_check_dynamic(&b, info, limits)) return e;
  // This address is right only because _dl_check_phdrs_mapped has just shown that the table is
  // mapped at the lowest page plus its file offset.
  if (const char *e = _dl_check_header_stores(load_base + dl_page_down(l->min_vaddr) + l->phoff,
                                              l->phnum, load_base, info))
    return e;
  if (l->tls >= 0) {
    const dl_elf64_phdr tls =
        phdr_at(static_cast<const char *>(image) + l->phoff, static_cast<unsigned>(l->tls));
    if (const char *e = _dl_check_tls_header(&b, &tls)) return e;
  }
  return nullptr;
}

void _dl_report_damaged(const char *path, const char *what) {
  _dl_dprintf(2, "%s: '%s' is damaged: %s\n", _dl_progname, path, what);
}

// Runs the library checks on a file image held in ordinary memory, copying segments into the
// caller's buffer where the loader would map them. The buffer is overwritten, and its own
// alignment counts, since alignment is tested on final addresses. *what gets a message only with
// DL_LOAD_BAD_CONTENTS.
unsigned long _dl_check_image_in_memory(const void *image, unsigned long size, void *memory,
                                        unsigned long memory_size, const char **what) {
  if (what) *what = nullptr;
  dl_image_layout l;
  if (unsigned long e = _dl_check_elf_image(image, size, "image", &l)) return e;
  const uint64_t low = dl_page_down(l.min_vaddr);
  const uint64_t span = dl_page_up(l.max_vaddr) - low;
  // The second test catches rounding that wraps: a max_vaddr of 0xffffffffffffff00 rounds up to 0.
  if (span > memory_size || l.max_vaddr > dl_page_up(l.max_vaddr)) return DL_LOAD_CANNOT_MAP;
  // Zeroing the whole span first stands in for the zero-filled tails that map_segment provides.
  _dl_memset(memory, 0, span);
  const uint64_t load_base = reinterpret_cast<uint64_t>(memory) - low;
  // The file data of each segment, from its page start, as the loader maps it.
  for (unsigned i = 0; i < l.phnum; ++i) {
    dl_elf64_phdr ph;
    _dl_image_phdr(image, &l, i, &ph);
    if (ph.p_type != DL_PT_LOAD) continue;
    const uint64_t in_page = ph.p_vaddr & (_dl_pagesize - 1);
    const uint64_t from = dl_page_down(ph.p_offset) & ~(1ULL << 63);
    uint64_t len = in_page + ph.p_filesz;
    // from is compared with size first so that size - from cannot wrap.
    if (from > size || len > size - from) return DL_LOAD_CANNOT_MAP;
    _dl_memcpy(reinterpret_cast<void *>(load_base + dl_page_down(ph.p_vaddr)),
               static_cast<const char *>(image) + from, len);
  }
  dl_elf64_phdr dyn;
  _dl_image_phdr(image, &l, static_cast<unsigned>(l.dynamic), &dyn);
  uint64_t info[DL_DI_COUNT] = {};
  int terminated = 0;
  _dl_parse_dynamic_info_bounded(reinterpret_cast<dl_elf64_dyn *>(load_base + dyn.p_vaddr),
                                 dyn.p_filesz, info, nullptr, load_base, &terminated);
  if (!terminated) return DL_LOAD_NO_DYNAMIC;
  dl_module_limits limits;
  if (const char *e = _dl_check_library(image, &l, load_base, info, &limits)) {
    if (what) *what = e;
    return DL_LOAD_BAD_CONTENTS;
  }
  return DL_LOAD_OK;
}

}  // extern "C"
