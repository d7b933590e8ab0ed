// The loader's check of its own file, before it relocates itself with what its own dynamic
// section names (start.cpp, steps 3 and 5): the program header table inside the page of
// the ELF header, the loadable segments sane, the dynamic section inside their file data
// and ended by DT_NULL, then the tables it names as a library's are checked
// (_dl_check_dynamic): string and symbol tables, hash tables, the RELA, jump-slot and RELR
// tables, the initialisers. Per table; the places of its relocations are checked as they
// are applied (start.cpp), in batches, with _dl_check_own_place for the others. Runs before self-relocation: only the
// stack, hidden functions and PC-relative constants; the message is composed on the stack.
#include <ldso/dl_core.h>

#define DL_EARLY __attribute__((optimize("no-tree-loop-distribute-patterns"), noinline))

namespace {

constexpr uint64_t kPage = 4096;  // the ELF header's page, mapped since the header was read
constexpr uint64_t kMaxHeaders = 64;

DL_EARLY const char *stop_text(dl_own_check *c, const char *what) {
  static constexpr char kLead[] = "libloader.so: its own file is damaged: ";
  unsigned long n = 0;
  for (const char *p = kLead; *p && n < sizeof c->text - 2; ++p) c->text[n++] = *p;
  for (const char *p = what; *p && n < sizeof c->text - 2; ++p) c->text[n++] = *p;
  c->text[n++] = '\n';
  c->text[n] = '\0';
  return c->text;
}

}  // namespace

DL_EARLY const char *_dl_check_own_headers(dl_own_check *c, uint64_t base) {
  const auto *eh = reinterpret_cast<const dl_elf64_ehdr *>(base);
  const uint64_t phoff = eh->e_phoff, phnum = eh->e_phnum;
  if (eh->e_phentsize != sizeof(dl_elf64_phdr) || phnum == 0 || phnum > kMaxHeaders ||
      (phoff & 7) || phoff > kPage || phnum * sizeof(dl_elf64_phdr) > kPage - phoff)
    return stop_text(c, "program headers outside the first page");
  const auto *ph = reinterpret_cast<const dl_elf64_phdr *>(base + phoff);
  if (const char *bad = _dl_bounds_from_phdrs(&c->bounds, ph, phnum, base, 0))
    return stop_text(c, bad);
  for (uint64_t i = 0; i < phnum; ++i) {
    if (ph[i].p_type != DL_PT_DYNAMIC) continue;
    const uint64_t at = base + ph[i].p_vaddr;
    if ((at & 7) || ph[i].p_memsz < sizeof(dl_elf64_dyn) || at < base ||
        !_dl_bounds_contain(&c->bounds, at, ph[i].p_memsz, DL_IN_FILE))
      return stop_text(c, "dynamic section outside the file data");
    return nullptr;
  }
  return stop_text(c, "no dynamic section");
}

DL_EARLY const char *_dl_check_own_dynamic(dl_own_check *c, const uint64_t *info,
                                           int terminated) {
  if (!terminated) return stop_text(c, "dynamic section without DT_NULL");
  dl_module_limits limits;
  if (const char *bad = _dl_check_dynamic(&c->bounds, info, &limits)) return stop_text(c, bad);
  if (info[DL_DT_RELA] && info[DL_DT_RELASZ] % sizeof(dl_elf64_rela))
    return stop_text(c, "RELA table size not a multiple of its entries");
  if (info[DL_DT_JMPREL] && info[DL_DT_PLTRELSZ] % sizeof(dl_elf64_rela))
    return stop_text(c, "jump slot table size not a multiple of its entries");
  return nullptr;
}

DL_EARLY const char *_dl_check_own_place(dl_own_check *c, uint64_t addr, uint64_t len) {
  if (len == 8 && (addr & 7)) return stop_text(c, "misaligned relocation");
  if (!_dl_bounds_contain(&c->bounds, addr, len, DL_IN_WRITABLE))
    return stop_text(c, "relocation outside the writable segments");
  return nullptr;
}
