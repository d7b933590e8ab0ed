// What the runtime's shared objects leave to the others: every strong undefined symbol of
// libc.so must be defined by libloader.so, and every one of libsupc++.so by libc.so or the
// loader (the global scope of every program holds all three). A hidden name (__GI_*) left
// undefined would fail at run time only when reached.
#include <fcntl.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

struct Dynamic_symbols {
  std::set<std::string> defined, strong_undefined;
  bool ok = false;
};

Dynamic_symbols read_dynsym(std::string const &path) {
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

TEST(RuntimeLink, LibcNeedsOnlyWhatTheLoaderExports) {
  auto libc = read_dynsym(VQ_ROM "/libc.so");
  auto loader = read_dynsym(VQ_ROM "/libloader.so");
  ASSERT_TRUE(libc.ok && loader.ok);
  for (auto const &name : libc.strong_undefined) {
    EXPECT_NE(name.rfind("__GI_", 0), 0u) << name;
    EXPECT_EQ(loader.defined.count(name), 1u) << name << " is defined by no module";
  }
}

TEST(RuntimeLink, LibsupcxxNeedsOnlyWhatLibcAndTheLoaderExport) {
  auto supcxx = read_dynsym(VQ_ROM "/libsupc++.so");
  auto libc = read_dynsym(VQ_ROM "/libc.so");
  auto loader = read_dynsym(VQ_ROM "/libloader.so");
  ASSERT_TRUE(supcxx.ok && libc.ok && loader.ok);
  for (auto const &name : supcxx.strong_undefined)
    EXPECT_TRUE(libc.defined.count(name) || loader.defined.count(name))
        << name << " is defined by no module";
}

}  // namespace
