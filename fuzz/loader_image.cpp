// The loader's checks of a library image, on images in memory. Each stage takes what the
// one before accepted, as the loader does:
//   check    the file header and program headers (_dl_check_elf_image)
//   map      the PT_LOAD segments placed in one zeroed span, as mapping would place them
//   dynamic  the digest of the dynamic section, bounded by its segment
//   tables   hash-table registration, symbol lookup and relocation (with
//            VQ_FUZZ_LOADER_TABLES: these read through addresses from the dynamic section,
//            which the loader must check against its segments first)
// A stage may refuse with its message, or stop the loader (_dl_halt, a defined end); it may
// not read or write outside the image or its span. New validation stages go into the table.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ldso_fake_sys.hpp"

namespace {

constexpr uint64_t Max_span = 64ul << 20;  // larger spans are not placed (no host memory)

struct Image {
  uint8_t const *file;
  size_t size;
  dl_image_layout layout;
  uint8_t *span = nullptr;
  uint64_t span_size = 0;
  uint64_t base = 0;  // run-time minus link-time address
  dl_elf64_dyn *dynamic = nullptr;
  uint64_t dynamic_size = 0;
  uint64_t info[DL_DI_COUNT] = {};
  dl_module *module = nullptr;
};

bool check(Image &im) {
  return _dl_check_elf_image(im.file, im.size, "fuzz.so", &im.layout) == DL_LOAD_OK;
}

bool map(Image &im) {
  dl_image_layout const &l = im.layout;
  if (l.max_vaddr < l.min_vaddr)
    return false;
  uint64_t lo = l.min_vaddr & ~uint64_t(4095);
  uint64_t span = l.max_vaddr - lo;
  if (span == 0 || span > Max_span)
    return false;
  im.span_size = (span + 4095) & ~uint64_t(4095);
  im.span = static_cast<uint8_t *>(std::aligned_alloc(4096, im.span_size));
  std::memset(im.span, 0, im.span_size);
  im.base = reinterpret_cast<uint64_t>(im.span) - lo;
  for (unsigned i = 0; i < l.phnum; ++i) {
    dl_elf64_phdr ph;
    _dl_image_phdr(im.file, &l, i, &ph);
    if (ph.p_type != DL_PT_LOAD)
      continue;
    // The loader reserves [min_vaddr, max_vaddr) and maps each PT_LOAD at its place in it:
    // one outside would land on whatever lies there.
    if (ph.p_memsz && (ph.p_vaddr < l.min_vaddr || ph.p_vaddr + ph.p_memsz > l.max_vaddr))
      abort();
    if (!ph.p_memsz || ph.p_offset >= im.size)
      continue;
    uint64_t n = ph.p_filesz < im.size - ph.p_offset ? ph.p_filesz : im.size - ph.p_offset;
    std::memcpy(im.span + (ph.p_vaddr - lo), im.file + ph.p_offset, n);
  }
  dl_elf64_phdr dyn;
  _dl_image_phdr(im.file, &l, unsigned(l.dynamic), &dyn);
  im.dynamic = reinterpret_cast<dl_elf64_dyn *>(im.span + (dyn.p_vaddr - lo));
  im.dynamic_size = dyn.p_filesz;  // what the loader digests
  return true;
}

bool dynamic(Image &im) {
  static dl_r_debug debug_record;
  // The digest reads entries in place: they need their natural alignment.
  if (reinterpret_cast<uintptr_t>(im.dynamic) % alignof(dl_elf64_dyn))
    return false;
  int terminated = 0;
  _dl_parse_dynamic_info_bounded(im.dynamic, im.dynamic_size, im.info, &debug_record, im.base, &terminated);
  return terminated != 0;
}

#if VQ_FUZZ_LOADER_TABLES
bool tables(Image &im) {
  im.module = _dl_add_elf_hash_table("fuzz.so", im.base, im.info, im.dynamic, im.dynamic_size);
  static char const *const names[] = {"malloc", "printf", "_init", "", "__tls_get_addr"};
  for (char const *n : names) {
    uint32_t sysv = 0;
    int have_sysv = 0;
    (void)_dl_lookup_in_module(im.module, n, _dl_gnu_hash(n), &sysv, &have_sysv, 0);
  }
  dl_module *mods[] = {im.module};
  dl_scope scope{mods, 1, nullptr};
  im.module->scope = scope;
  dl_search_node node{};
  node.module = im.module;
  _dl_fixup(&node, &scope, 1);
  return true;
}
#endif

struct Stage {
  char const *name;
  bool (*run)(Image &);
};
Stage const stages[] = {
    {"check", check},
    {"map", map},
    {"dynamic", dynamic},
#if VQ_FUZZ_LOADER_TABLES
    {"tables", tables},
#endif
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  if (size > (1u << 20))
    return -1;
  fake_sys.install();
#if VQ_FUZZ_LOADER_TABLES
  _dl_loaded_modules = nullptr;
#endif
  Image im{data, size, {}};
  try {
    for (Stage const &s : stages)
      if (!s.run(im))
        break;
  } catch (Dl_halted const &) {
    // The loader's defined stop after its message.
  }
#if VQ_FUZZ_LOADER_TABLES
  _dl_loaded_modules = nullptr;
#endif
  std::free(im.span);
  fake_sys.uninstall();
  return 0;
}
