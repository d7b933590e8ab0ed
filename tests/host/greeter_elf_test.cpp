// The greeter's ELF properties, read from the file: type, base, program headers in order,
// interpreter, needed libraries, dynamic entries, relocations and the launcher directive.
#include <fcntl.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Opens the greeter binary through libelf and gathers its ELF header, program headers and dynamic
// entries in the constructor; sections, relocations and dynamic symbols are looked up by name when
// a test asks. Each test builds its own instance and asserts that `elf` is not null before going
// further, since the lookups hand it straight to libelf. The sections, strings and data buffers
// libelf returns belong to `elf`, so they must not outlive the instance.
struct Greeter_elf {
  int fd = -1;
  Elf *elf = nullptr;
  GElf_Ehdr eh{};
  std::vector<GElf_Phdr> phdrs;
  std::vector<GElf_Dyn> dyn;
  Elf_Scn *dynstr = nullptr;
  size_t dynstr_index = 0;

  Greeter_elf() {
    // libelf wants the version agreed first; without this call elf_begin fails.
    elf_version(EV_CURRENT);
    fd = open(VQ_ROM "/greeter", O_RDONLY);
    // On a failed open `elf` stays null, which the tests' first assertion reports.
    if (fd < 0) return;
    elf = elf_begin(fd, ELF_C_READ, nullptr);
    gelf_getehdr(elf, &eh);
    size_t n = 0;
    elf_getphdrnum(elf, &n);
    for (size_t i = 0; i < n; ++i) {
      GElf_Phdr p;
      gelf_getphdr(elf, int(i), &p);
      phdrs.push_back(p);
    }
    for (Elf_Scn *s = elf_nextscn(elf, nullptr); s; s = elf_nextscn(elf, s)) {
      GElf_Shdr sh;
      gelf_getshdr(s, &sh);
      if (sh.sh_type != SHT_DYNAMIC) continue;
      // The sh_link of a dynamic section is the index of its string table, where DT_NEEDED values
      // are offsets.
      dynstr_index = sh.sh_link;
      Elf_Data *d = elf_getdata(s, nullptr);
      for (size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
        GElf_Dyn e;
        gelf_getdyn(d, int(i), &e);
        dyn.push_back(e);
        // DT_NULL ends the array even if the section has room for more entries; the terminator
        // itself is kept in `dyn`.
        if (e.d_tag == DT_NULL) break;
      }
    }
  }
  ~Greeter_elf() {
    // The descriptor goes before the file it reads from.
    if (elf) elf_end(elf);
    if (fd >= 0) close(fd);
  }

  // Returns the first section of that name, or null if there is none, so callers must check before
  // reading its header.
  Elf_Scn *section(char const *name) {
    size_t shstrndx = 0;
    elf_getshdrstrndx(elf, &shstrndx);
    for (Elf_Scn *s = elf_nextscn(elf, nullptr); s; s = elf_nextscn(elf, s)) {
      GElf_Shdr sh;
      gelf_getshdr(s, &sh);
      if (!std::strcmp(elf_strptr(elf, shstrndx, sh.sh_name), name)) return s;
    }
    return nullptr;
  }

  // The symbol names of a relocation section's entries, with their types.
  std::vector<std::pair<unsigned, std::string>> relocations(char const *name) {
    std::vector<std::pair<unsigned, std::string>> out;
    Elf_Scn *s = section(name);
    // A missing section gives an empty list, which the callers' comparisons then reject.
    if (!s) return out;
    GElf_Shdr sh;
    gelf_getshdr(s, &sh);
    Elf_Data *d = elf_getdata(s, nullptr);
    // Two links are followed: the relocation section's sh_link names its symbol table, and that
    // table's sh_link names the strings.
    Elf_Scn *symtab = elf_getscn(elf, sh.sh_link);
    GElf_Shdr symsh;
    gelf_getshdr(symtab, &symsh);
    Elf_Data *symd = elf_getdata(symtab, nullptr);
    for (size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
      GElf_Rela r;
      gelf_getrela(d, int(i), &r);
      GElf_Sym sym;
      gelf_getsym(symd, int(GELF_R_SYM(r.r_info)), &sym);
      out.emplace_back(unsigned(GELF_R_TYPE(r.r_info)), elf_strptr(elf, symsh.sh_link, sym.st_name));
    }
    return out;
  }

  // Returns every match in the dynamic symbol table, so that a caller can insist on exactly one.
  std::vector<GElf_Sym> symbols_named(char const *name) {
    std::vector<GElf_Sym> out;
    Elf_Scn *s = section(".dynsym");
    GElf_Shdr sh;
    gelf_getshdr(s, &sh);
    Elf_Data *d = elf_getdata(s, nullptr);
    for (size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
      GElf_Sym sym;
      gelf_getsym(d, int(i), &sym);
      if (!std::strcmp(elf_strptr(elf, sh.sh_link, sym.st_name), name)) out.push_back(sym);
    }
    return out;
  }
};

TEST(GreeterElf, HeaderTypeBaseAndProgramHeadersInOrder) {
  Greeter_elf g;
  ASSERT_NE(g.elf, nullptr);
  EXPECT_EQ(g.eh.e_ident[EI_CLASS], ELFCLASS64);
  EXPECT_EQ(g.eh.e_ident[EI_DATA], ELFDATA2LSB);
  EXPECT_EQ(g.eh.e_type, ET_EXEC);
  EXPECT_EQ(g.eh.e_machine, EM_AARCH64);
  std::vector<unsigned> types;
  for (auto const &p : g.phdrs) types.push_back(p.p_type);
  EXPECT_EQ(types, (std::vector<unsigned>{PT_PHDR, PT_INTERP, PT_LOAD, PT_LOAD, PT_DYNAMIC, PT_TLS,
                                          PT_GNU_EH_FRAME, 0x60000014}));
  // The checks below index by position, so a shorter list has to end the test here; the comparison
  // above only records a failure.
  ASSERT_EQ(g.phdrs.size(), 8u);
  EXPECT_EQ(g.phdrs[2].p_vaddr, 0x400000u);
  EXPECT_EQ(g.phdrs[2].p_flags, unsigned(PF_R | PF_X));
  EXPECT_EQ(g.phdrs[3].p_flags, unsigned(PF_R | PF_W));
  // The TLS header is present but describes an empty segment.
  EXPECT_EQ(g.phdrs[5].p_memsz, 0u);
  // The entry point is the start routine.
  Elf_Scn *symtab = g.section(".symtab");
  ASSERT_NE(symtab, nullptr);
  GElf_Shdr sh;
  gelf_getshdr(symtab, &sh);
  Elf_Data *d = elf_getdata(symtab, nullptr);
  // Stays 0 if no `_start` is found, which a nonzero entry point does not match.
  uint64_t start = 0;
  for (size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
    GElf_Sym sym;
    gelf_getsym(d, int(i), &sym);
    if (!std::strcmp(elf_strptr(g.elf, sh.sh_link, sym.st_name), "_start")) start = sym.st_value;
  }
  EXPECT_EQ(g.eh.e_entry, start);
}

TEST(GreeterElf, InterpreterNeededLibrariesAndDynamicEntries) {
  Greeter_elf g;
  ASSERT_NE(g.elf, nullptr);
  Elf_Scn *interp = g.section(".interp");
  ASSERT_NE(interp, nullptr);
  Elf_Data *id = elf_getdata(interp, nullptr);
  EXPECT_STREQ(static_cast<char const *>(id->d_buf), "rom/libloader.so");
  std::vector<std::string> needed;
  std::map<long, uint64_t> tags;
  for (auto const &e : g.dyn) {
    if (e.d_tag == DT_NEEDED) needed.push_back(elf_strptr(g.elf, g.dynstr_index, e.d_un.d_val));
    // The map keeps the last value per tag, so repeated DT_NEEDED entries would overwrite each
    // other; `needed` holds them all, in file order.
    tags[e.d_tag] = e.d_un.d_val;
  }
  EXPECT_EQ(needed, (std::vector<std::string>{"libsupc++.so", "libc.so", "libloader.so"}));
  for (long t : {DT_INIT, DT_FINI, DT_INIT_ARRAY, DT_FINI_ARRAY, DT_GNU_HASH, DT_STRTAB,
                 DT_SYMTAB, DT_DEBUG, DT_PLTGOT, DT_JMPREL, DT_RELA})
    EXPECT_EQ(tags.count(t), 1u) << "tag " << t;
  // 8 bytes is a single 64-bit pointer in each array.
  EXPECT_EQ(tags[DT_INIT_ARRAYSZ], 8u);
  EXPECT_EQ(tags[DT_FINI_ARRAYSZ], 8u);
  EXPECT_EQ(tags.count(DT_BIND_NOW), 0u);
  // Indexing an absent tag yields 0, so a file without flags passes as well.
  EXPECT_EQ(tags[DT_FLAGS] & DF_BIND_NOW, 0u);
  EXPECT_EQ(tags[DT_FLAGS_1] & DF_1_NOW, 0u);
}

TEST(GreeterElf, FourJumpSlotsAndTwoWeakGlobDatRelocations) {
  Greeter_elf g;
  ASSERT_NE(g.elf, nullptr);
  auto plt = g.relocations(".rela.plt");
  std::vector<std::string> slots;
  for (auto const &[type, name] : plt) {
    EXPECT_EQ(type, unsigned(R_AARCH64_JUMP_SLOT)) << name;
    slots.push_back(name);
  }
  // Sorted because the order of the slots is not under test.
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(slots, (std::vector<std::string>{"__uClibc_main", "abort", "puts", "sleep"}));
  auto dyn = g.relocations(".rela.dyn");
  ASSERT_EQ(dyn.size(), 2u);
  for (auto const &[type, name] : dyn) {
    EXPECT_EQ(type, unsigned(R_AARCH64_GLOB_DAT)) << name;
    auto syms = g.symbols_named(name.c_str());
    ASSERT_EQ(syms.size(), 1u) << name;
    EXPECT_EQ(GELF_ST_BIND(syms[0].st_info), STB_WEAK) << name;
    // Weak and undefined: the reference may stay unresolved without making the load fail.
    EXPECT_EQ(syms[0].st_shndx, SHN_UNDEF) << name;
  }
}

TEST(GreeterElf, LauncherDirectiveAndTheLine) {
  Greeter_elf g;
  ASSERT_NE(g.elf, nullptr);
  Elf_Scn *aux = g.section(".roorvel_elf_aux");
  ASSERT_NE(aux, nullptr);
  GElf_Shdr sh;
  gelf_getshdr(aux, &sh);
  EXPECT_EQ(sh.sh_size, 24u);
  EXPECT_EQ(sh.sh_addralign, 8u);
  // Only these two flags are compared: the section is loaded but not writable.
  EXPECT_EQ(sh.sh_flags & (SHF_WRITE | SHF_ALLOC), uint64_t(SHF_ALLOC));
  Elf_Data *d = elf_getdata(aux, nullptr);
  uint64_t words[3];
  std::memcpy(words, d->d_buf, sizeof words);
  EXPECT_EQ(words[0], 4u);
  EXPECT_EQ(words[1], 24u);
  EXPECT_EQ(words[2], 0xb0000000u);
  // The last program header, type 0x60000014 in the header test, has to describe exactly this
  // section.
  GElf_Phdr const &p = g.phdrs.back();
  EXPECT_EQ(p.p_vaddr, sh.sh_addr);
  EXPECT_EQ(p.p_memsz, 24u);
  Elf_Scn *ro = g.section(".rodata");
  ASSERT_NE(ro, nullptr);
  Elf_Data *rd = elf_getdata(ro, nullptr);
  // Built with an explicit size, as the section holds several NUL-terminated strings.
  std::string text(static_cast<char const *>(rd->d_buf), rd->d_size);
  // 18 characters plus the terminating NUL make 19, so the stored text must end right after the
  // bracket, without a newline.
  EXPECT_NE(text.find(std::string("Hi World! (shared)\0", 19)), std::string::npos);
}

}  // namespace
