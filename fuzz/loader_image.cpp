// The loader's handling of a library or program image, on images in memory. Each stage
// takes what the one before accepted, as the loader does. A library:
//   validate  the whole check of the file (_dl_check_image_in_memory): ELF and program
//             headers, segments copied into a span of their own size as mapping places
//             them, the dynamic section digested there and checked against the segments
//   register  the module record as the loader makes it: hash tables, the limits the
//             checks found, TLS header, the GOT and TLS descriptor GOT words
//   lookup    symbol lookups through the module's hash tables, of fixed names and of the
//             names of its own first symbols
//   relocate  the static TLS of start-up, then every relocation table against a scope of
//             the module alone, or (by the input's length) as dlopen does with a second
//             module after it: another load of the same file, whose tables lookups walk
//             and whose memory relocation must leave alone (bound at once or lazily, by
//             the input's length)
// The same input as a program, mapped as the launcher maps one:
//   map       the loadable segments copied into a span, the header table where the
//             launcher finds it for the loader
//   program   the checks start-up makes of the program's headers (_dl_check_program):
//             segments, dynamic section and its DT_DEBUG entry, interpreter path, TLS;
//             then the module registered as start-up does it
//   lookup, relocate  as for a library, the program alone in its scope
// A stage may refuse with its message, or stop the loader (_dl_halt, a defined end). It may
// not read or write outside the file or the span (AddressSanitizer sees that); loading and
// relocation leave the program header table as the file has it, and the checks and
// relocation write only into the writable segments the file's headers give (checked
// against a copy of the span). New stages go into the tables.
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <ldso/dl_bounds.h>

#include "ldso_fake_sys.hpp"

namespace {

// Larger spans are not placed, and modules with a larger TLS block not relocated (start-up's
// static TLS holds the block): host memory and time per input.
constexpr uint64_t Max_span = 16ul << 20;
constexpr uint64_t Max_tls = 16ul << 20;

struct Image {
  uint8_t const *file;
  size_t size;
  dl_image_layout layout{};
  uint8_t *span = nullptr;
  uint64_t span_size = 0;
  uint64_t base = 0;  // run-time minus link-time address
  uint8_t *table = nullptr;  // the program header table in the span
  uint64_t info[DL_DI_COUNT] = {};
  dl_module *module = nullptr;
  Image *second = nullptr;  // another load of the same file, in the scope after this one
  ~Image() {
    delete second;
    std::free(span);
  }
};

[[noreturn]] void broken(char const *what, uint64_t at = 0) {
  // A contract of the checks does not hold: a finding, not a refusal.
  std::fprintf(stderr, "loader_image: %s (at %#llx)\n", what, static_cast<unsigned long long>(at));
  std::abort();
}

bool validate(Image &im) {
  // The span is sized from the layout, so that anything past it is outside the heap block.
  if (_dl_check_elf_image(im.file, im.size, "fuzz.so", &im.layout) != DL_LOAD_OK) return false;
  dl_image_layout const &l = im.layout;
  uint64_t const lo = l.min_vaddr & ~uint64_t(4095);
  if (l.max_vaddr < lo || l.max_vaddr - lo > Max_span) return false;
  im.span_size = (l.max_vaddr - lo + 4095) & ~uint64_t(4095);
  if (im.span_size == 0) return false;
  im.span = static_cast<uint8_t *>(std::aligned_alloc(4096, im.span_size));
  char const *what = nullptr;
  unsigned long e = _dl_check_image_in_memory(im.file, im.size, im.span, im.span_size, &what);
  if (e == DL_LOAD_BAD_CONTENTS && !what) broken("refused without saying why");
  if (e != DL_LOAD_OK) return false;
  im.base = reinterpret_cast<uint64_t>(im.span) - lo;
  im.table = im.span + l.phoff;
  return true;
}

// The module's program header table, which the loader reads again after loading (the
// places relocations may write, dl_iterate_phdr), is as the file has it.
void check_headers(Image const &im, char const *what) {
  auto const *eh = reinterpret_cast<dl_elf64_ehdr const *>(im.file);
  if (std::memcmp(im.table, im.file + eh->e_phoff, eh->e_phnum * sizeof(dl_elf64_phdr)))
    broken(what);
}

// What changed in the span since `before` lies in the writable segments `b` gives.
void check_writes(Image const &im, std::vector<uint8_t> const &before, dl_module_bounds const &b,
                  char const *what) {
  for (uint64_t page = 0; page < im.span_size; page += 4096) {
    if (std::memcmp(im.span + page, before.data() + page, 4096) == 0) continue;
    for (uint64_t i = page; i < page + 4096; ++i)
      if (im.span[i] != before[i] &&
          !_dl_bounds_contain(&b, reinterpret_cast<uint64_t>(im.span + i), 1, DL_IN_WRITABLE))
        broken(what, reinterpret_cast<uint64_t>(im.span + i) - im.base);
  }
}

bool register_module(Image &im) {
  dl_image_layout const &l = im.layout;
  dl_elf64_phdr dyn;
  _dl_image_phdr(im.file, &l, unsigned(l.dynamic), &dyn);
  auto *dynamic = reinterpret_cast<dl_elf64_dyn *>(im.base + dyn.p_vaddr);
  int terminated = 0;
  unsigned long flags =
      _dl_parse_dynamic_info_bounded(dynamic, dyn.p_filesz, im.info, nullptr, im.base, &terminated);
  dl_module_limits limits;
  if (!terminated || _dl_check_library(im.file, &l, im.base, im.info, &limits))
    broken("a second digest of an accepted image refused it");

  dl_module *m = _dl_add_elf_hash_table("fuzz.so", im.base, im.info, dynamic, 0);
  im.module = m;
  auto const *eh = reinterpret_cast<dl_elf64_ehdr const *>(im.file);
  m->map_base = reinterpret_cast<uintptr_t>(im.span);
  m->phdr = im.span + eh->e_phoff;
  m->phnum = eh->e_phnum;
  m->open_flags = flags;
  m->sym_limit = limits.sym_limit;
  m->gnu_symbias = limits.gnu_symbias;
  m->gnu_chain_limit = limits.gnu_chain_limit;
  m->kind = DL_KIND_LIBRARY;
  if (l.tls >= 0) {
    dl_elf64_phdr tls;
    _dl_image_phdr(im.file, &l, unsigned(l.tls), &tls);
    m->l_tls_blocksize = tls.p_memsz;
    m->l_tls_align = tls.p_align;
    m->l_tls_first_byte = tls.p_align ? tls.p_vaddr % tls.p_align : 0;
    m->l_tls_initimage_size = tls.p_filesz;
    m->l_tls_initimage = reinterpret_cast<void *>(tls.p_vaddr ? tls.p_vaddr + im.base : 0);
    m->l_tls_modid = ++_dl_tls_max_dtv_idx;
  }
  if (im.info[DL_DT_PLTGOT]) {
    auto *got = reinterpret_cast<uint64_t *>(im.info[DL_DT_PLTGOT]);
    got[1] = reinterpret_cast<uint64_t>(m);
    got[2] = 0x10;  // the lazy resolver's address: never called here
  }
  if (im.info[DL_DI_TLSDESC_GOT])
    *reinterpret_cast<uint64_t *>(im.base + im.info[DL_DI_TLSDESC_GOT]) = 0x20;
  check_headers(im, "loading wrote into the program headers");
  return true;
}

bool lookup(Image &im) {
  static char const *const names[] = {"malloc", "printf", "_init", "", "__tls_get_addr"};
  auto find = [&](char const *n) {
    uint32_t sysv = 0;
    int have_sysv = 0;
    (void)_dl_lookup_in_module(im.module, n, _dl_gnu_hash(n), &sysv, &have_sysv, 0);
  };
  for (char const *n : names) find(n);
  // The module's own names take every step of a chain walk up to the match.
  auto const *syms = reinterpret_cast<dl_elf64_sym const *>(im.info[DL_DT_SYMTAB]);
  auto const *strs = reinterpret_cast<char const *>(im.info[DL_DT_STRTAB]);
  if (syms && strs)
    for (uint32_t i = 1; i < 8 && i < im.module->sym_limit; ++i)
      if (syms[i].st_name < im.info[DL_DT_STRSZ]) find(strs + syms[i].st_name);
  return true;
}

// A second load of a library, for a scope of two modules (by the input's length).
bool load_second(Image &im) {
  if (!(im.size & 2) || im.module->kind != DL_KIND_LIBRARY) return true;
  im.second = new Image{im.file, im.size};
  if (!validate(*im.second) || !register_module(*im.second))
    broken("a second load of an accepted image refused");
  return true;
}

bool relocate(Image &im) {
  dl_module *m = im.module;
  if (m->l_tls_blocksize > Max_tls) return false;
  if (im.second && im.second->module->l_tls_blocksize > Max_tls) return false;
  std::vector<uint8_t> before(im.span, im.span + im.span_size);
  std::vector<uint8_t> second_before;
  if (im.second) second_before.assign(im.second->span, im.second->span + im.second->span_size);
  // The writable segments as the file gives them.
  dl_module_bounds b;
  if (_dl_bounds_from_phdrs(&b, im.file + im.layout.phoff, im.layout.phnum, im.base,
                            im.info[DL_DT_TEXTREL] != 0))
    broken("segments of an accepted image refused");
  init_tls();
  dl_module *mods[] = {m, im.second ? im.second->module : nullptr};
  m->scope = {mods, im.second ? 2u : 1u, nullptr};
  dl_search_node node{};
  node.module = m;
  int const now = (im.size & 1) ? DL_OPEN_BIND_NOW : 0;
  bool halted = false;
  try {
    (void)_dl_fixup(&node, &m->scope, now);
  } catch (Dl_halted const &) {
    halted = true;  // what it wrote before it stopped is checked all the same
  }
  check_headers(im, "relocation wrote into the program headers");
  check_writes(im, before, b, "relocation wrote outside the writable segments");
  if (im.second && std::memcmp(im.second->span, second_before.data(), im.second->span_size))
    broken("relocation wrote into another module");
  if (halted) throw Dl_halted{};
  return true;
}

// The input as a program: its loadable segments copied into a span as the launcher maps
// them (it refuses what is refused here), the header table where the launcher tells the
// loader to find it (PT_PHDR, else where a segment maps it).
bool map_program(Image &im) {
  dl_elf64_ehdr eh;
  if (im.size < sizeof eh) return false;
  std::memcpy(&eh, im.file, sizeof eh);
  if (std::memcmp(eh.e_ident, "\x7f" "ELF", 4) || eh.e_ident[4] != DL_ELFCLASS64 ||
      eh.e_machine != DL_EM_AARCH64 || (eh.e_type != 2 && eh.e_type != DL_ET_DYN))
    return false;
  uint64_t const table_size = uint64_t(eh.e_phnum) * sizeof(dl_elf64_phdr);
  if (eh.e_phentsize != sizeof(dl_elf64_phdr) || !eh.e_phnum || eh.e_phoff > im.size ||
      table_size > im.size - eh.e_phoff)
    return false;
  auto phdr = [&](unsigned i) {
    dl_elf64_phdr ph;
    std::memcpy(&ph, im.file + eh.e_phoff + i * sizeof ph, sizeof ph);
    return ph;
  };
  uint64_t lo = ~uint64_t(0), hi = 0, table = 0;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    dl_elf64_phdr const ph = phdr(i);
    if (ph.p_type != DL_PT_LOAD) continue;
    if (ph.p_offset > im.size || ph.p_filesz > im.size - ph.p_offset || ph.p_filesz > ph.p_memsz ||
        ph.p_vaddr + ph.p_memsz < ph.p_vaddr || (ph.p_vaddr & 4095) != (ph.p_offset & 4095))
      return false;
    if (!ph.p_memsz) continue;
    lo = std::min(lo, ph.p_vaddr & ~uint64_t(4095));
    hi = std::max(hi, ph.p_vaddr + ph.p_memsz);
    if (eh.e_phoff >= ph.p_offset && eh.e_phoff + table_size <= ph.p_offset + ph.p_filesz)
      table = ph.p_vaddr + (eh.e_phoff - ph.p_offset);
  }
  for (unsigned i = 0; i < eh.e_phnum; ++i)
    if (phdr(i).p_type == DL_PT_PHDR) table = phdr(i).p_vaddr;
  if (hi <= lo || hi - lo > Max_span || !table || table < lo || table - lo > hi - lo ||
      table_size > hi - table)
    return false;
  im.span_size = (hi - lo + 4095) & ~uint64_t(4095);
  im.span = static_cast<uint8_t *>(std::aligned_alloc(4096, im.span_size));
  std::memset(im.span, 0, im.span_size);
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    dl_elf64_phdr const ph = phdr(i);
    if (ph.p_type == DL_PT_LOAD && ph.p_memsz)
      std::memcpy(im.span + (ph.p_vaddr - lo), im.file + ph.p_offset, ph.p_filesz);
  }
  im.base = reinterpret_cast<uint64_t>(im.span) - lo;
  im.table = im.span + (table - lo);
  // A table that is not the file's (PT_PHDR elsewhere) is what the loader reads.
  if (std::memcmp(im.table, im.file + eh.e_phoff, table_size)) return false;
  im.layout.phoff = eh.e_phoff;
  im.layout.phnum = eh.e_phnum;
  return true;
}

bool check_program(Image &im) {
  auto const *phdr = reinterpret_cast<dl_elf64_phdr const *>(im.table);
  uint64_t const phnum = im.layout.phnum;
  std::vector<uint8_t> before(im.span, im.span + im.span_size);
  dl_module_bounds b;
  if (_dl_bounds_from_phdrs(&b, phdr, phnum, im.base, 0)) b.count = 0;
  alignas(8) uint8_t debug_record[64];
  dl_program_check c;
  char const *bad = _dl_check_program(&c, phdr, phnum, im.base, debug_record);
  // The checks write the DT_DEBUG entry of a writable dynamic section, nothing else.
  check_headers(im, "the program checks wrote into the program headers");
  check_writes(im, before, b, "the program checks wrote outside the writable segments");
  if (bad || !c.dynamic) return false;
  std::memcpy(im.info, c.info, sizeof im.info);
  auto *dynamic = reinterpret_cast<dl_elf64_dyn *>(im.base + c.dynamic->p_vaddr);
  dl_module *m = _dl_add_elf_hash_table("fuzz-program", im.base, im.info, dynamic, c.dynamic->p_filesz);
  im.module = m;
  m->map_base = reinterpret_cast<uintptr_t>(im.span);
  m->phdr = phdr;
  m->phnum = phnum;
  m->sym_limit = c.limits.sym_limit;
  m->gnu_symbias = c.limits.gnu_symbias;
  m->gnu_chain_limit = c.limits.gnu_chain_limit;
  m->kind = DL_KIND_PROGRAM;
  if (c.tls) {
    m->l_tls_blocksize = c.tls->p_memsz;
    m->l_tls_align = c.tls->p_align;
    m->l_tls_first_byte = c.tls->p_align ? c.tls->p_vaddr % c.tls->p_align : 0;
    m->l_tls_initimage_size = c.tls->p_filesz;
    m->l_tls_initimage = reinterpret_cast<void *>(c.tls->p_vaddr + im.base);
    m->l_tls_modid = 1;
    _dl_tls_max_dtv_idx = 1;
  }
  if (im.info[DL_DT_PLTGOT]) {
    auto *got = reinterpret_cast<uint64_t *>(im.info[DL_DT_PLTGOT]);
    got[1] = reinterpret_cast<uint64_t>(m);
    got[2] = 0x10;
  }
  if (im.info[DL_DI_TLSDESC_GOT])
    *reinterpret_cast<uint64_t *>(im.base + im.info[DL_DI_TLSDESC_GOT]) = 0x20;
  check_headers(im, "registering the program wrote into the program headers");
  return true;
}

struct Stage {
  char const *name;
  bool (*run)(Image &);
};
Stage const library_stages[] = {
    {"validate", validate}, {"register", register_module}, {"lookup", lookup},
    {"second", load_second}, {"relocate", relocate},
};
Stage const program_stages[] = {
    {"map", map_program}, {"program", check_program}, {"lookup", lookup}, {"relocate", relocate},
};

// Start-up state of the TLS code: no modules with TLS, no thread pointer.
void reset_tls() {
  _dl_tls_static_size = _dl_tls_static_used = _dl_tls_static_align = 0;
  _dl_tls_static_nelem = _dl_tls_max_dtv_idx = _dl_tls_generation = 0;
  _dl_tls_dtv_gaps = 0;
  _dl_tls_dtv_slotinfo_list = nullptr;
  _dl_initial_dtv = nullptr;
  _dl_tls_set_thread_pointer(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  if (size > (1u << 20)) return -1;
  fake_sys.install();
  reset_tls();
  auto run = [&](auto const &stages) {
    _dl_loaded_modules = nullptr;
    reset_tls();
    Image im{data, size};
    try {
      for (Stage const &s : stages)
        if (!s.run(im)) break;
    } catch (Dl_halted const &) {
      // The loader's defined stop after its message.
    }
    _dl_loaded_modules = nullptr;
    reset_tls();
  };
  run(library_stages);
  run(program_stages);
  fake_sys.uninstall();
  return 0;
}
