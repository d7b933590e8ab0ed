// The checks start-up makes of the program's headers before it registers the program
// (dl_bounds.h): the launcher mapped the file, and everything the loader reads or writes
// through the headers must lie inside what it mapped. Pure logic: the fuzz target runs the
// same code on images in ordinary memory.
#include <ldso/dl_core.h>

namespace {

// Whether the entries up to DT_NULL (at most `size` bytes) hold `tag`.
bool has_tag(const dl_elf64_dyn *d, uint64_t size, int64_t tag) {
  for (uint64_t i = 0; i < size / sizeof *d && d[i].d_tag != DL_DT_NULL; ++i)
    if (d[i].d_tag == tag) return true;
  return false;
}

const char *check_dynamic(dl_program_check *c, const dl_elf64_phdr *phdr, uint64_t phnum,
                          uint64_t load_base, const dl_elf64_phdr &ph, void *debug) {
  auto *dynamic = reinterpret_cast<dl_elf64_dyn *>(load_base + ph.p_vaddr);
  const uint64_t at = reinterpret_cast<uint64_t>(dynamic);
  if ((at & 7) || !_dl_bounds_contain(&c->bounds, at, ph.p_filesz, DL_IN_FILE))
    return "dynamic section outside the file data";
  // The rendezvous record goes into the DT_DEBUG entry: only into writable memory.
  const bool writable = _dl_bounds_contain(&c->bounds, at, ph.p_filesz, DL_IN_WRITABLE);
  if (!writable && has_tag(dynamic, ph.p_filesz, DL_DT_DEBUG))
    return "DT_DEBUG in a read-only dynamic section";
  // Nor into the header table, from which relocation takes the places it may write.
  const uint64_t table = reinterpret_cast<uint64_t>(phdr);
  if (writable && at < table + phnum * sizeof(dl_elf64_phdr) && table < at + ph.p_filesz &&
      has_tag(dynamic, ph.p_filesz, DL_DT_DEBUG))
    return "DT_DEBUG in the program headers";
  int terminated = 0;
  _dl_parse_dynamic_info_bounded(dynamic, ph.p_filesz, c->info, writable ? debug : nullptr,
                                 load_base, &terminated);
  if (!terminated) return "dynamic section without DT_NULL";
  dl_module_bounds checked = c->bounds;
  if (c->info[DL_DT_TEXTREL])
    for (unsigned k = 0; k < checked.count; ++k) checked.seg[k].flags |= DL_PF_W;
  if (const char *bad = _dl_check_dynamic(&checked, c->info, &c->limits)) return bad;
  if (const char *bad = _dl_check_header_stores(table, phnum, load_base, c->info)) return bad;
  c->dynamic = &ph;
  return nullptr;
}

}  // namespace

extern "C" const char *_dl_check_program(dl_program_check *c, const dl_elf64_phdr *phdr,
                                         uint64_t phnum, uint64_t load_base, void *debug) {
  c->dynamic = c->interp = c->tls = nullptr;
  for (unsigned i = 0; i < DL_DI_COUNT; ++i) c->info[i] = 0;
  if (const char *bad = _dl_bounds_from_phdrs(&c->bounds, phdr, phnum, load_base, 0)) return bad;
  for (uint64_t i = 0; i < phnum; ++i) {
    const dl_elf64_phdr &ph = phdr[i];
    if (ph.p_type == DL_PT_DYNAMIC) {
      if (c->dynamic) return "more than one dynamic section";
      if (const char *bad = check_dynamic(c, phdr, phnum, load_base, ph, debug)) return bad;
    } else if (ph.p_type == DL_PT_INTERP) {
      // Its directory is where the loader searches first: the path must end inside the file.
      const uint64_t at = load_base + ph.p_vaddr;
      if (!ph.p_filesz || !_dl_bounds_contain(&c->bounds, at, ph.p_filesz, DL_IN_FILE) ||
          reinterpret_cast<const char *>(at)[ph.p_filesz - 1] != '\0')
        return "interpreter path outside the file data";
      c->interp = &ph;
    } else if (ph.p_type == DL_PT_TLS) {
      // The walk ends here; a TLS block counts for a program already registered.
      if (ph.p_memsz && c->dynamic) {
        if (const char *bad = _dl_check_tls_header(&c->bounds, &ph)) return bad;
        c->tls = &ph;
      }
      break;
    }
  }
  return nullptr;
}
