// The dynamic symbol table of a shared object built for the guest, read with libelf.
#pragma once
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <set>
#include <string>

namespace Vqtest {

// Sorts a shared object's dynamic symbols into the names it defines and the names it needs from
// elsewhere, leaving out weak references, which may stay unresolved. `ok` turns true once a
// dynamic symbol table has been walked; a file that cannot be opened leaves it false.
struct Dynamic_symbols {
  std::set<std::string> defined, strong_undefined;
  bool ok = false;
};

inline Dynamic_symbols read_dynsym(std::string const &path) {
  Dynamic_symbols out;
  elf_version(EV_CURRENT);
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  Elf *e = elf_begin(fd, ELF_C_READ, nullptr);
  for (Elf_Scn *s = e ? elf_nextscn(e, nullptr) : nullptr; s; s = elf_nextscn(e, s)) {
    GElf_Shdr sh;
    gelf_getshdr(s, &sh);
    if (sh.sh_type != SHT_DYNSYM) continue;
    Elf_Data *d = elf_getdata(s, nullptr);
    // Entry 0 of an ELF symbol table is the reserved null symbol, so names start at 1.
    for (size_t i = 1; i < sh.sh_size / sh.sh_entsize; ++i) {
      GElf_Sym sym;
      gelf_getsym(d, int(i), &sym);
      std::string name = elf_strptr(e, sh.sh_link, sym.st_name);
      if (sym.st_shndx != SHN_UNDEF)
        out.defined.insert(name);
      else if (GELF_ST_BIND(sym.st_info) != STB_WEAK)
        out.strong_undefined.insert(name);
    }
    out.ok = true;
  }
  if (e) elf_end(e);
  close(fd);
  return out;
}

}  // namespace Vqtest
