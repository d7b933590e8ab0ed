// The loader's handling of a library image, on images in memory. Each stage takes what the
// one before accepted, as the loader does:
//   validate  the whole check of the file (_dl_check_image_in_memory): ELF and program
//             headers, segments copied into a span of their own size as mapping places
//             them, the dynamic section digested there and checked against the segments
//   register  the module record as the loader makes it: hash tables, the limits the
//             checks found, TLS header, the GOT and TLS descriptor GOT words
//   lookup    symbol lookups through the module's hash tables, of fixed names and of the
//             names of its own first symbols
//   relocate  the static TLS of start-up, then every relocation table against a scope of
//             the module alone (bound at once or lazily, by the input's length)
// A stage may refuse with its message, or stop the loader (_dl_halt, a defined end). It may
// not read or write outside the file or the span (AddressSanitizer sees that); loading and
// relocation leave the program header table as the file has it, and relocation writes only
// into the writable segments the file's headers give (checked against a copy of the span).
// New stages go into the table.
#include <cstdint>
#include <cstdio>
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
  uint64_t info[DL_DI_COUNT] = {};
  dl_module *module = nullptr;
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
  return true;
}

// The module's program header table, which the loader reads again after loading (the
// places relocations may write, dl_iterate_phdr), is as the file has it.
void check_headers(Image const &im, char const *what) {
  auto const *eh = reinterpret_cast<dl_elf64_ehdr const *>(im.file);
  if (std::memcmp(im.span + eh->e_phoff, im.file + eh->e_phoff, eh->e_phnum * sizeof(dl_elf64_phdr)))
    broken(what);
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

bool relocate(Image &im) {
  dl_module *m = im.module;
  if (m->l_tls_blocksize > Max_tls) return false;
  std::vector<uint8_t> before(im.span, im.span + im.span_size);
  // The writable segments as the file gives them.
  dl_module_bounds b;
  if (_dl_bounds_from_phdrs(&b, im.file + im.layout.phoff, im.layout.phnum, im.base,
                            im.info[DL_DT_TEXTREL] != 0))
    broken("segments of an accepted image refused");
  init_tls();
  dl_module *mods[] = {m};
  m->scope = {mods, 1, nullptr};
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
  for (uint64_t page = 0; page < im.span_size; page += 4096) {
    if (std::memcmp(im.span + page, before.data() + page, 4096) == 0) continue;
    for (uint64_t i = page; i < page + 4096; ++i)
      if (im.span[i] != before[i] &&
          !_dl_bounds_contain(&b, reinterpret_cast<uint64_t>(im.span + i), 1, DL_IN_WRITABLE))
        broken("relocation wrote outside the writable segments",
               reinterpret_cast<uint64_t>(im.span + i) - im.base);
  }
  if (halted) throw Dl_halted{};
  return true;
}

struct Stage {
  char const *name;
  bool (*run)(Image &);
};
Stage const stages[] = {
    {"validate", validate},
    {"register", register_module},
    {"lookup", lookup},
    {"relocate", relocate},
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
  _dl_loaded_modules = nullptr;
  Image im{data, size};
  try {
    for (Stage const &s : stages)
      if (!s.run(im)) break;
  } catch (Dl_halted const &) {
    // The loader's defined stop after its message.
  }
  _dl_loaded_modules = nullptr;
  reset_tls();
  std::free(im.span);
  fake_sys.uninstall();
  return 0;
}
