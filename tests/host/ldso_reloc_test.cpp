// Relocation: modules built by hand (symbols, a SysV hash table, RELA tables and a word
// image standing in for the mapped segments), relocated and inspected word by word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ldso_fake_sys.hpp"

namespace {

constexpr uint64_t link_base = 0x10000;  // link-time address of the image's first word
// 0x800 words are 0x4000 bytes, so the link addresses a test may use run from 0x10000 to 0x13fff.
constexpr size_t image_words = 0x800;

// ELF64 keeps the symbol index in the upper 32 bits of r_info and the type in the lower 32. The
// index must be widened before the shift, as shifting a 32-bit value by 32 is undefined.
uint64_t rinfo(uint32_t sym, uint32_t type) { return uint64_t{sym} << 32 | type; }

// Symbols and relocations are gathered in vectors, and finish() then stores raw pointers to them
// in m. After that no symbol or relocation may be added, since a growing vector can move its
// storage, and the object must stay where it is because m also points at bucket_ and load_.
class Fake_module {
 public:
  explicit Fake_module(const char *name, int kind = DL_KIND_LIBRARY)
      : name_(name), image_(image_words, 0) {
    m.name = name_.data();
    m.kind = kind;
    m.open_flags = DL_OPEN_GLOBAL;
    // The base is chosen so that load_base plus a link address is the real address of the matching
    // image word: load_base + 0x10008 is &image_[1]. The subtraction may wrap, which is harmless
    // because the later addition wraps back.
    m.load_base = reinterpret_cast<uint64_t>(image_.data()) - link_base;
    // ELF reserves string offset 0 for the empty name and symbol index 0 for "no symbol", so both
    // tables start with that entry and sym() returns indexes from 1 up.
    strtab_.push_back('\0');
    syms_.push_back(dl_elf64_sym{});
  }

  // Returns the index to put into relocations. The default section index 1 just has to differ from
  // DL_SHN_UNDEF for the symbol to count as defined; other carries the visibility, such as
  // DL_STV_PROTECTED.
  uint32_t sym(const std::string &name, unsigned bind, unsigned type, uint64_t value,
               uint64_t size = 0, uint16_t shndx = 1, uint8_t other = 0) {
    dl_elf64_sym s{};
    s.st_name = static_cast<uint32_t>(strtab_.size());
    strtab_ += name;
    strtab_.push_back('\0');
    s.st_info = static_cast<uint8_t>(bind << 4 | type);
    s.st_other = other;
    s.st_shndx = shndx;
    s.st_value = value;
    s.st_size = size;
    syms_.push_back(s);
    return static_cast<uint32_t>(syms_.size() - 1);
  }
  uint32_t undef(const std::string &name, unsigned bind = DL_STB_GLOBAL,
                 unsigned type = DL_STT_NOTYPE) {
    return sym(name, bind, type, 0, 0, DL_SHN_UNDEF);
  }

  void rela(uint64_t offset, uint32_t sym, uint32_t type, int64_t addend = 0) {
    rela_.push_back({offset, rinfo(sym, type), addend});
  }
  void jmprel(uint64_t offset, uint32_t sym, uint32_t type = DL_R_AARCH64_JUMP_SLOT) {
    jmprel_.push_back({offset, rinfo(sym, type), 0});
  }

  // Fixes the tables in place: one SysV bucket holding every symbol.
  void finish() {
    uint32_t n = static_cast<uint32_t>(syms_.size());
    // The bucket starts at the last symbol and each chain entry names the one before it, down to
    // symbol 1, whose 0 ends the chain. With four entries the walk is 3, 2, 1, 0; with just the
    // null symbol the bucket is 0 and the chain is empty.
    bucket_ = n - 1;
    chain_.assign(n, 0);
    for (uint32_t i = 2; i < n; ++i) chain_[i] = i - 1;
    m.bucket_count = 1;
    m.chain_count = n;
    m.elf_buckets = &bucket_;
    m.chain_table = chain_.data();
    // These entries hold real addresses of the vectors, with the load base already in them, unlike
    // the DL_DT_RELR entry in the RELR test, which is a link-time address.
    m.dynamic_info[DL_DT_SYMTAB] = reinterpret_cast<uint64_t>(syms_.data());
    m.dynamic_info[DL_DT_STRTAB] = reinterpret_cast<uint64_t>(strtab_.data());
    m.dynamic_info[DL_DT_STRSZ] = strtab_.size();
    m.sym_limit = n;
    // The image is the module's one writable segment.
    load_.p_type = DL_PT_LOAD;
    load_.p_flags = DL_PF_R | DL_PF_W;
    load_.p_vaddr = link_base;
    load_.p_filesz = load_.p_memsz = image_words * 8;
    m.phdr = &load_;
    m.phnum = 1;
    // An empty table leaves its entries at zero, so the module looks as if it had no such table.
    if (!rela_.empty()) {
      m.dynamic_info[DL_DT_RELA] = reinterpret_cast<uint64_t>(rela_.data());
      m.dynamic_info[DL_DT_RELASZ] = rela_.size() * sizeof(dl_elf64_rela);
    }
    if (!jmprel_.empty()) {
      m.dynamic_info[DL_DT_JMPREL] = reinterpret_cast<uint64_t>(jmprel_.data());
      m.dynamic_info[DL_DT_PLTRELSZ] = jmprel_.size() * sizeof(dl_elf64_rela);
    }
  }

  // An address below link_base wraps to a huge difference, so the single upper check covers both
  // ends of the image. The reference stays good after finish(), so tests may still set words once
  // the modules are linked.
  uint64_t &word(uint64_t link) {
    EXPECT_EQ(link % 8, 0u);
    EXPECT_LT(link - link_base, image_words * 8);
    return image_[(link - link_base) / 8];
  }
  uint64_t addr(uint64_t link) const { return m.load_base + link; }
  const dl_elf64_rela *jmprel_entry(size_t i) const { return &jmprel_[i]; }
  const dl_elf64_rela *rela_entry(size_t i) const { return &rela_[i]; }
  unsigned long rela_addr() const { return reinterpret_cast<unsigned long>(rela_.data()); }
  unsigned long rela_size() const { return rela_.size() * sizeof(dl_elf64_rela); }

  dl_module m{};

 private:
  std::string name_, strtab_;
  std::vector<uint64_t> image_;
  std::vector<dl_elf64_sym> syms_;
  std::vector<dl_elf64_rela> rela_, jmprel_;
  uint32_t bucket_ = 0;
  std::vector<uint32_t> chain_;
  dl_elf64_phdr load_{};
};

// A search list and global scope over the given modules, in order.
struct Link_set {
  std::vector<dl_module *> mods;
  std::vector<dl_search_node> nodes;
  dl_scope scope{};

  // Needs at least one module, as the first one becomes the head of the loaded list. It calls
  // finish() on each module, so symbols and relocations have to be added before the set is built.
  explicit Link_set(std::vector<Fake_module *> fm) {
    for (auto *f : fm) {
      f->finish();
      mods.push_back(&f->m);
    }
    // The nodes get their final number before they are linked, because next and prev point into
    // this vector and a later growth would leave them dangling.
    nodes.resize(mods.size());
    for (size_t i = 0; i < mods.size(); ++i) {
      nodes[i] = dl_search_node{};
      nodes[i].module = mods[i];
      nodes[i].next = i + 1 < mods.size() ? &nodes[i + 1] : nullptr;
      nodes[i].prev = i ? &nodes[i - 1] : nullptr;
    }
    scope.modules = mods.data();
    scope.count = static_cast<uint32_t>(mods.size());
    // _dl_linux_resolver is called with a module and no scope, so the search scope has to be
    // reachable through the loader's own data.
    mods[0]->scope = scope;
    _dl_loaded_modules = mods[0];
  }
};

struct Mprotect_call {
  uint64_t addr;
  unsigned long len;
  int prot;
};
std::vector<Mprotect_call> mprotect_calls;
int mprotect_result = 0;

// Records the request and changes no real protection, so tests can use made-up addresses that are
// not mapped.
int fake_mprotect(void *addr, unsigned long len, int prot) {
  mprotect_calls.push_back({reinterpret_cast<uint64_t>(addr), len, prot});
  return mprotect_result;
}

class LdsoReloc : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_sys.install();
    _dl_progname = "prog";
    _dl_debug = nullptr;
    _dl_debug_detail = _dl_debug_symbols = _dl_debug_reloc = 0;
    _dl_debug_nofixups = _dl_debug_bindings = 0;
    _dl_sys_mprotect = fake_mprotect;
    mprotect_calls.clear();
    mprotect_result = 0;
  }
  // The modules are locals of the test body and are already destroyed here, so the loader's global
  // pointer to them must be dropped before the next test.
  void TearDown() override {
    _dl_loaded_modules = nullptr;
    _dl_sys_mprotect = nullptr;
    _dl_debug = nullptr;
    _dl_debug_detail = _dl_debug_symbols = _dl_debug_reloc = 0;
    _dl_debug_nofixups = _dl_debug_bindings = 0;
    fake_sys.uninstall();
  }
};

TEST_F(LdsoReloc, EachTypeStoresItsValue) {
  Fake_module prog("prog", DL_KIND_PROGRAM), lib("lib.so");
  lib.sym("data_obj", DL_STB_GLOBAL, DL_STT_OBJECT, 0x10100, 16);
  lib.sym("func", DL_STB_GLOBAL, DL_STT_FUNC, 0x10200);
  lib.sym("tls_var", DL_STB_GLOBAL, DL_STT_TLS, 0x20, 8);
  // A thread-local symbol at offset 0 is properly defined, so its zero value must not be taken for
  // an unresolved symbol.
  lib.sym("tls_zero", DL_STB_GLOBAL, DL_STT_TLS, 0, 8);
  lib.m.l_tls_modid = 3;
  lib.m.l_tls_offset = 0x40;
  // A link-time address: the first word of a TLS descriptor is expected to be this plus the load
  // base.
  prog.m.dynamic_info[DL_DI_TLSDESC_PLT] = 0x10700;
  uint32_t d = prog.undef("data_obj"), f = prog.undef("func"), t = prog.undef("tls_var");
  uint32_t tz = prog.undef("tls_zero");

  struct Case {
    const char *what;
    uint64_t place;
    uint32_t sym, type;
    int64_t addend;
    uint64_t expect;
  };
  const Case cases[] = {
      {"abs64", 0x11000, d, DL_R_AARCH64_ABS64, 8, lib.addr(0x10108)},
      {"glob_dat", 0x11008, f, DL_R_AARCH64_GLOB_DAT, 0, lib.addr(0x10200)},
      {"jump_slot", 0x11010, f, DL_R_AARCH64_JUMP_SLOT, 4, lib.addr(0x10204)},
      {"relative", 0x11018, 0, DL_R_AARCH64_RELATIVE, 0x123, prog.addr(0x123)},
      {"dtpmod", 0x11020, t, DL_R_AARCH64_TLS_DTPMOD64, 0, 3},
      {"dtprel", 0x11028, t, DL_R_AARCH64_TLS_DTPREL64, 4, 0x24},
      {"tprel", 0x11030, t, DL_R_AARCH64_TLS_TPREL64, 4, 0x20 + 4 + 0x40},
      {"tls at offset 0", 0x11038, tz, DL_R_AARCH64_TLS_DTPREL64, 5, 5},
      {"none", 0x11040, 0, DL_R_AARCH64_NONE, 77, 0x5555},
      {"abs64 of symbol 0", 0x11048, 0, DL_R_AARCH64_ABS64, 0x77, 0x77},
  };
  for (auto &c : cases) {
    // The filler shows whether a word was stored at all; the "none" case expects to find it
    // unchanged.
    prog.word(c.place) = 0x5555;
    prog.rela(c.place, c.sym, c.type, c.addend);
  }
  // Narrow stores leave the rest of the word alone.
  prog.word(0x11100) = 0xaaaaaaaaaaaaaaaaull;
  // The addend does not fit in 32 bits, so its low part 0x22334455 is stored in the lower half of
  // the little-endian word. In the same way the 16-bit store below keeps 0x3456 of 0x123456.
  prog.rela(0x11100, 0, DL_R_AARCH64_ABS32, 0x1122334455);
  prog.word(0x11108) = 0xaaaaaaaaaaaaaaaaull;
  prog.rela(0x11108, 0, DL_R_AARCH64_ABS16, 0x123456);
  prog.rela(0x11110, t, DL_R_AARCH64_TLSDESC, 0);

  Link_set set({&prog, &lib});
  EXPECT_EQ(_dl_parse_relocation_information(&set.nodes[0], &set.scope, prog.rela_addr(),
                                             prog.rela_size()),
            0);
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(prog.word(c.place), c.expect);
  }
  EXPECT_EQ(prog.word(0x11100), 0xaaaaaaaa22334455ull);
  EXPECT_EQ(prog.word(0x11108), 0xaaaaaaaaaaaa3456ull);
  EXPECT_EQ(prog.word(0x11110), prog.addr(0x10700));
  // A descriptor takes two words, and the second holds the address of its relocation entry. Ten
  // cases and the two narrow stores come first, so that entry has index 12.
  EXPECT_EQ(prog.word(0x11118),
            reinterpret_cast<uint64_t>(prog.rela_entry(std::size(cases) + 2)));
  EXPECT_EQ(fake_sys.output(), "");
}

TEST_F(LdsoReloc, WeakUndefinedIsZeroAndStrongUndefinedIsCountedAndReported) {
  Fake_module prog("prog", DL_KIND_PROGRAM), lib("lib.so");
  lib.sym("here", DL_STB_GLOBAL, DL_STT_OBJECT, 0x10010);
  uint32_t weak = prog.undef("maybe", DL_STB_WEAK);
  uint32_t strong = prog.undef("missing");
  uint32_t here = prog.undef("here");
  prog.word(0x11000) = prog.word(0x11008) = prog.word(0x11010) = 0x5555;
  prog.rela(0x11000, weak, DL_R_AARCH64_GLOB_DAT, 0);
  prog.rela(0x11008, strong, DL_R_AARCH64_GLOB_DAT, 0);
  prog.rela(0x11010, here, DL_R_AARCH64_ABS64, 0);
  prog.rela(0x11018, strong, DL_R_AARCH64_JUMP_SLOT, 0);
  // An undefined weak symbol counts as 0 and the addend is still added, which gives 6.
  prog.rela(0x11020, weak, DL_R_AARCH64_ABS64, 6);
  Link_set set({&prog, &lib});
  // The result is the number of entries that failed, not of missing names: "missing" is used by
  // two entries, so it counts twice and is reported twice.
  EXPECT_EQ(_dl_parse_relocation_information(&set.nodes[0], &set.scope, prog.rela_addr(),
                                             prog.rela_size()),
            2);
  EXPECT_EQ(prog.word(0x11000), 0u);
  EXPECT_EQ(prog.word(0x11008), 0x5555u);  // not written
  EXPECT_EQ(prog.word(0x11010), lib.addr(0x10010));  // the walk went on
  EXPECT_EQ(prog.word(0x11020), 6u);
  const std::string once = "\nprog: symbol 'missing': can't resolve symbol\n";
  EXPECT_EQ(fake_sys.output(2), once + once);
}

TEST_F(LdsoReloc, UnsupportedTypeIsReportedAndStops) {
  struct Case {
    uint32_t type;
    bool with_symbol;
    const char *message;
  };
  const Case cases[] = {
      {DL_R_AARCH64_IRELATIVE, false, "\nprog: can't handle reloc type 0x408\n"},
      {1099, true, "\nprog: symbol 'thing': can't handle reloc type 0x44b\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.type);
    // The fake console keeps its text between rounds, so it is emptied to compare one message at a
    // time.
    fake_sys.writes.clear();
    Fake_module prog("prog", DL_KIND_PROGRAM);
    uint32_t s = prog.sym("thing", DL_STB_GLOBAL, DL_STT_OBJECT, 0x10000);
    prog.rela(0x11000, c.with_symbol ? s : 0, c.type, 0);
    // A valid entry placed after the bad one; its word stays 0 if processing really stops there.
    prog.rela(0x11008, 0, DL_R_AARCH64_RELATIVE, 1);
    Link_set set({&prog});
    EXPECT_THROW(_dl_parse_relocation_information(&set.nodes[0], &set.scope, prog.rela_addr(),
                                                  prog.rela_size()),
                 Dl_halted);
    EXPECT_EQ(fake_sys.output(2), c.message);
    EXPECT_EQ(prog.word(0x11008), 0u);  // stopped at the bad entry
  }
}

TEST_F(LdsoReloc, CopyTakesTheProgramSideSizeAndSkipsTheProgram) {
  Fake_module prog("prog", DL_KIND_PROGRAM), lib("lib.so");
  lib.sym("table", DL_STB_GLOBAL, DL_STT_OBJECT, 0x10100, 32);
  lib.sym("empty", DL_STB_GLOBAL, DL_STT_OBJECT, 0x10200, 8);
  for (int i = 0; i < 4; ++i) lib.word(0x10100 + 8 * i) = 0x1000 + i;
  // Neither this value nor the library's size of 8 may reach the program, whose own "empty" has
  // size 0.
  lib.word(0x10200) = 0x77;
  // The program's own definitions are the copies' destinations.
  uint32_t t = prog.sym("table", DL_STB_GLOBAL, DL_STT_OBJECT, 0x12000, 16);
  uint32_t e = prog.sym("empty", DL_STB_GLOBAL, DL_STT_OBJECT, 0x12100, 0);
  for (int i = 0; i < 4; ++i) prog.word(0x12000 + 8 * i) = 0xee;
  prog.word(0x12100) = 0xee;
  prog.rela(0x12000, t, DL_R_AARCH64_COPY, 0);
  prog.rela(0x12100, e, DL_R_AARCH64_COPY, 0);
  Link_set set({&prog, &lib});
  EXPECT_EQ(_dl_parse_relocation_information(&set.nodes[0], &set.scope, prog.rela_addr(),
                                             prog.rela_size()),
            0);
  EXPECT_EQ(prog.word(0x12000), 0x1000u);
  EXPECT_EQ(prog.word(0x12008), 0x1001u);
  EXPECT_EQ(prog.word(0x12010), 0xeeu);  // beyond the program's 16 bytes
  EXPECT_EQ(prog.word(0x12100), 0xeeu);  // size 0 copies nothing
}

TEST_F(LdsoReloc, ProtectedSymbolBindsToItsOwnModule) {
  Fake_module prog("prog", DL_KIND_PROGRAM), lib("lib.so");
  prog.sym("prot", DL_STB_GLOBAL, DL_STT_OBJECT, 0x10010);
  prog.sym("plain", DL_STB_GLOBAL, DL_STT_OBJECT, 0x10018);
  // The program defines both names and is searched first, so "plain" goes to the program.
  // Protected visibility makes references from inside the library keep to the library's own
  // "prot".
  uint32_t p = lib.sym("prot", DL_STB_GLOBAL, DL_STT_OBJECT, 0x10100, 8, 1, DL_STV_PROTECTED);
  uint32_t q = lib.sym("plain", DL_STB_GLOBAL, DL_STT_OBJECT, 0x10108, 8);
  lib.rela(0x11000, p, DL_R_AARCH64_GLOB_DAT, 0);
  lib.rela(0x11008, q, DL_R_AARCH64_GLOB_DAT, 0);
  Link_set set({&prog, &lib});
  EXPECT_EQ(_dl_parse_relocation_information(&set.nodes[1], &set.scope, lib.rela_addr(),
                                             lib.rela_size()),
            0);
  EXPECT_EQ(lib.word(0x11000), lib.addr(0x10100));
  EXPECT_EQ(lib.word(0x11008), prog.addr(0x10018));  // interposed by the program
}

TEST_F(LdsoReloc, RelrAddressAndBitmapWords) {
  Fake_module lib("lib.so");
  // An address word, a bitmap for the next three words, then a bitmap whose only bits are
  // 1 and 63: it starts 63 words after the previous bitmap's first word.
  const uint64_t relr_link = 0x13000;
  // The even word 0x11000 is an address: that word is relocated and the position moves to 0x11008.
  // In 0x7, bit 0 marks a bitmap and bits 1 and 2 select 0x11008 and 0x11010. The next bitmap
  // starts 63 * 8 = 504 bytes later, at 0x11200, where bit 1 selects 0x11200 and bit 63 selects
  // 0x113f0.
  lib.word(relr_link) = 0x11000;
  lib.word(relr_link + 8) = 0x7;
  lib.word(relr_link + 16) = 0x8000000000000003ull;
  lib.m.dynamic_info[DL_DT_RELR] = relr_link;
  lib.m.dynamic_info[DL_DT_RELRSZ] = 24;
  lib.m.dynamic_info[DL_DT_RELRENT] = 8;
  // RELR has no addends: the load base is added to what the word already holds. Starting each word
  // with its own link address makes a relocated one read lib.addr(a), and a second addition would
  // show too.
  for (uint64_t a = 0x11000; a < 0x11400; a += 8) lib.word(a) = a;
  Link_set set({&lib});
  EXPECT_EQ(_dl_fixup(&set.nodes[0], &set.scope, 0), 0);
  const uint64_t expected[] = {0x11000, 0x11008, 0x11010, 0x11008 + 504,
                               0x11008 + 504 + 8 * 62};
  for (uint64_t a = 0x11000; a < 0x11400; a += 8) {
    bool hit = std::find(std::begin(expected), std::end(expected), a) != std::end(expected);
    EXPECT_EQ(lib.word(a), hit ? lib.addr(a) : a) << std::hex << a;
  }
}

TEST_F(LdsoReloc, FixupChecksTheTableKinds) {
  {
    Fake_module lib("lib.so");
    // A good entry that must stay unapplied: a REL table makes _dl_fixup return 1 before this word
    // is written.
    lib.rela(0x11000, 0, DL_R_AARCH64_RELATIVE, 1);
    lib.m.dynamic_info[DL_DT_REL] = 0x12000;
    Link_set set({&lib});
    _dl_debug = const_cast<char *>("all");
    EXPECT_EQ(_dl_fixup(&set.nodes[0], &set.scope, 0), 1);
    EXPECT_EQ(lib.word(0x11000), 0u);
    // Searched for rather than compared whole, since debug output may add other lines. The number
    // is part of the expected text, and the "prog" in it is _dl_progname, not the module, which is
    // called lib.so.
    EXPECT_NE(fake_sys.output(2).find("_dl_fixup:1029: prog: can't handle REL relocation records\n"),
              std::string::npos);
  }
  {
    Fake_module lib("lib.so");
    // A RELR entry is one 8-byte word, so a size of 16 halts the loader, even though this module
    // sets no RELR table.
    lib.m.dynamic_info[DL_DT_RELRENT] = 16;
    Link_set set({&lib});
    _dl_debug = nullptr;
    fake_sys.writes.clear();
    EXPECT_THROW(_dl_fixup(&set.nodes[0], &set.scope, 0), Dl_halted);
    EXPECT_EQ(fake_sys.output(2), "_dl_fixup:1037: assert(tpnt->dynamic_info[DT_RELRENT] == "
                                  "sizeof(ElfW(Relr)))\n");
  }
}

TEST_F(LdsoReloc, FixupRelocatesLastModuleFirstAndOnlyOnce) {
  Fake_module prog("prog", DL_KIND_PROGRAM), lib("lib.so");
  // The library's exported object holds a pointer that its own relocation sets; the
  // program's copy must see the relocated value.
  lib.sym("ptr", DL_STB_GLOBAL, DL_STT_OBJECT, 0x10100, 8);
  lib.rela(0x10100, 0, DL_R_AARCH64_NONE, 0x40);  // relative, whatever its type says
  lib.rela(0x10108, 0, DL_R_AARCH64_RELATIVE, 0x48);
  lib.rela(0x10110, 0, DL_R_AARCH64_ABS64, 0x50);  // beyond the count: by type
  // The first two entries are handled as relative without a look at their types, so the NONE entry
  // still stores the base plus 0x40. The third is handled by its type and stores 0x50 with no
  // base.
  lib.m.dynamic_info[DL_DI_RELACOUNT] = 2;
  uint32_t p = prog.sym("ptr", DL_STB_GLOBAL, DL_STT_OBJECT, 0x12000, 8);
  prog.rela(0x12000, p, DL_R_AARCH64_COPY, 0);
  Link_set set({&prog, &lib});
  // The list is worked from its end, so the library's pointer is set before the program copies it.
  // In the other order the copy would hold the 0 from the untouched image.
  EXPECT_EQ(_dl_fixup(&set.nodes[0], &set.scope, 0), 0);
  EXPECT_EQ(lib.word(0x10100), lib.addr(0x40));
  EXPECT_EQ(lib.word(0x10108), lib.addr(0x48));
  EXPECT_EQ(lib.word(0x10110), 0x50u);
  EXPECT_EQ(prog.word(0x12000), lib.addr(0x40));
  EXPECT_TRUE(lib.m.state_flags & DL_STATE_RELOCATED);
  EXPECT_TRUE(prog.m.state_flags & DL_STATE_RELOCATED);
  // A second pass leaves relocated modules alone.
  lib.word(0x10108) = 1;
  // The changed word survives because DL_STATE_RELOCATED makes the pass skip the module; another
  // run would put lib.addr(0x48) back.
  EXPECT_EQ(_dl_fixup(&set.nodes[0], &set.scope, 0), 0);
  EXPECT_EQ(lib.word(0x10108), 1u);
}

TEST_F(LdsoReloc, JumpSlotsLazyOrImmediate) {
  struct Case {
    const char *what;
    bool dt_bind_now;
    int now_flag;
    bool lazy;
  };
  const Case cases[] = {
      {"lazy", false, 0, true},
      {"LD_BIND_NOW", false, DL_OPEN_BIND_NOW, false},
      {"DT_BIND_NOW", true, 0, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Fake_module prog("prog", DL_KIND_PROGRAM), lib("lib.so");
    lib.sym("puts", DL_STB_GLOBAL, DL_STT_FUNC, 0x10300);
    lib.sym("sleep", DL_STB_GLOBAL, DL_STT_FUNC, 0x10400);
    prog.jmprel(0x11018, prog.undef("puts", DL_STB_GLOBAL, DL_STT_FUNC));
    prog.jmprel(0x11020, prog.undef("sleep", DL_STB_GLOBAL, DL_STT_FUNC));
    // Before loading, a jump slot holds the link address of the code that starts lazy binding.
    // Lazy processing just adds the load base to it, so the first call through the slot reaches
    // the resolver.
    prog.word(0x11018) = prog.word(0x11020) = 0x10010;  // the first linkage entry
    prog.m.dynamic_info[DL_DT_BIND_NOW] = c.dt_bind_now;
    Link_set set({&prog, &lib});
    EXPECT_EQ(_dl_fixup(&set.nodes[0], &set.scope, c.now_flag), 0);
    // The flag is set in lazy mode too: it says that the jump table has been processed, not that
    // its slots point at their targets.
    EXPECT_TRUE(prog.m.state_flags & DL_STATE_JMP_BOUND);
    // A DT_BIND_NOW entry in the module ends up as the same open flag that a caller would pass.
    EXPECT_EQ(bool(prog.m.open_flags & DL_OPEN_BIND_NOW), !c.lazy);
    if (c.lazy) {
      EXPECT_EQ(prog.word(0x11018), prog.addr(0x10010));
      EXPECT_EQ(prog.word(0x11020), prog.addr(0x10010));
      // The second argument is the slot's distance in bytes from the first slot, so 8 means the
      // second entry. The resolver returns the target and also stores it in that slot, leaving the
      // other one lazy.
      EXPECT_EQ(_dl_linux_resolver(&prog.m, 8), lib.addr(0x10400));
      EXPECT_EQ(prog.word(0x11020), lib.addr(0x10400));
      EXPECT_EQ(prog.word(0x11018), prog.addr(0x10010));
      EXPECT_EQ(_dl_linux_resolver(&prog.m, 0), lib.addr(0x10300));
    }
    EXPECT_EQ(prog.word(0x11018), lib.addr(0x10300));
    EXPECT_EQ(prog.word(0x11020), lib.addr(0x10400));
  }
}

TEST_F(LdsoReloc, JumpSlotsAreBoundAgainOnlyWhenBindNowIsNew) {
  Fake_module prog("prog", DL_KIND_PROGRAM), lib("lib.so");
  lib.sym("f", DL_STB_GLOBAL, DL_STT_FUNC, 0x10300);
  prog.jmprel(0x11018, prog.undef("f", DL_STB_GLOBAL, DL_STT_FUNC));
  // A second lazy walk would add the load base to this slot again, so an unchanged value shows
  // that the table was left alone.
  prog.word(0x11018) = 0x10010;
  Link_set set({&prog, &lib});
  ASSERT_EQ(_dl_fixup(&set.nodes[0], &set.scope, 0), 0);
  EXPECT_EQ(prog.word(0x11018), prog.addr(0x10010));
  ASSERT_EQ(_dl_fixup(&set.nodes[0], &set.scope, 0), 0);  // still lazy: not walked again
  EXPECT_EQ(prog.word(0x11018), prog.addr(0x10010));
  // Asking for immediate binding after a lazy pass walks the table once more and resolves the
  // slot. Repeating the request does nothing, so the 9 written below stays.
  ASSERT_EQ(_dl_fixup(&set.nodes[0], &set.scope, DL_OPEN_BIND_NOW), 0);
  EXPECT_EQ(prog.word(0x11018), lib.addr(0x10300));
  prog.word(0x11018) = 9;
  ASSERT_EQ(_dl_fixup(&set.nodes[0], &set.scope, DL_OPEN_BIND_NOW), 0);
  EXPECT_EQ(prog.word(0x11018), 9u);
}

TEST_F(LdsoReloc, LazyRuleAcceptsOnlySlotsAndDescriptors) {
  Fake_module prog("prog", DL_KIND_PROGRAM);
  prog.m.dynamic_info[DL_DI_TLSDESC_PLT] = 0x10020;
  // The descriptor fills 0x11018 and 0x11020, which is why the next entry starts at 0x11028.
  prog.jmprel(0x11018, 0, DL_R_AARCH64_TLSDESC);
  prog.jmprel(0x11028, 0, DL_R_AARCH64_NONE);
  prog.jmprel(0x11030, 0, DL_R_AARCH64_GLOB_DAT);
  prog.word(0x11028) = 5;
  Link_set set({&prog});
  // Entries are taken in order: the descriptor is filled in, NONE is passed over with its word
  // kept, and GLOB_DAT, type 0x401, halts the loader.
  EXPECT_THROW(_dl_parse_lazy_relocation_information(
                   &set.nodes[0], prog.m.dynamic_info[DL_DT_JMPREL],
                   prog.m.dynamic_info[DL_DT_PLTRELSZ]),
               Dl_halted);
  EXPECT_EQ(prog.word(0x11018), prog.addr(0x10020));
  EXPECT_EQ(prog.word(0x11020), reinterpret_cast<uint64_t>(prog.jmprel_entry(0)));
  EXPECT_EQ(prog.word(0x11028), 5u);
  EXPECT_EQ(fake_sys.output(2), "\nprog: can't handle reloc type 0x401\n");
}

TEST_F(LdsoReloc, ResolverNofixupsAndFailure) {
  Fake_module prog("prog", DL_KIND_PROGRAM), lib("lib.so");
  lib.sym("f", DL_STB_GLOBAL, DL_STT_FUNC, 0x10300);
  prog.jmprel(0x11018, prog.undef("f", DL_STB_GLOBAL, DL_STT_FUNC));
  prog.jmprel(0x11020, prog.undef("gone", DL_STB_GLOBAL, DL_STT_FUNC));
  prog.word(0x11018) = 0x1234;
  Link_set set({&prog, &lib});
  // With this set the resolver still returns the target but leaves the slot as it was, so later
  // calls would come through the resolver again.
  _dl_debug_nofixups = 1;
  EXPECT_EQ(_dl_linux_resolver(&prog.m, 0), lib.addr(0x10300));
  EXPECT_EQ(prog.word(0x11018), 0x1234u);
  EXPECT_THROW(_dl_linux_resolver(&prog.m, 8), Dl_halted);
  EXPECT_EQ(fake_sys.output(2), "prog: can't resolve symbol 'gone'\n");
}

// The entry passes the slot's distance from the first jump slot as the linkage entry left
// it on the stack: one that is not a whole slot, past the table, or so large that three
// times it wraps back into the table is refused before any entry is read.
TEST_F(LdsoReloc, ResolverRefusesSlotsOutsideTheTable) {
  // Two slots make 0 and 8 the valid distances. A table entry is 24 bytes, three times a slot, so
  // the offset is three times the distance: 0x5555555555555558 wraps round to 8, inside the table,
  // and ~0ul - 7 wraps to 24 bytes before it. A check made after the multiplication would miss the
  // first of these.
  const unsigned long distances[] = {4, 12, 16, 24, 0x5555555555555558ul, 1ul << 61,
                                     ~0ul - 7};
  std::string reports;  // the fake console keeps what each case wrote
  for (unsigned long d : distances) {
    SCOPED_TRACE(d);
    Fake_module prog("prog", DL_KIND_PROGRAM), lib("lib.so");
    lib.sym("f", DL_STB_GLOBAL, DL_STT_FUNC, 0x10300);
    prog.jmprel(0x11018, prog.undef("f", DL_STB_GLOBAL, DL_STT_FUNC));
    prog.jmprel(0x11020, prog.undef("f", DL_STB_GLOBAL, DL_STT_FUNC));
    prog.word(0x11018) = prog.word(0x11020) = 0x1234;
    Link_set set({&prog, &lib});
    EXPECT_THROW(_dl_linux_resolver(&prog.m, d), Dl_halted);
    reports += "prog: 'prog' is damaged: jump slot outside its table\n";
    EXPECT_EQ(fake_sys.output(2), reports);
    EXPECT_EQ(prog.word(0x11018), 0x1234u);
    EXPECT_EQ(prog.word(0x11020), 0x1234u);
  }
}

TEST_F(LdsoReloc, RelroProtectsWholePagesOnly) {
  struct Case {
    uint64_t addr, size;
    bool call;
    uint64_t start, len;
  };
  const Case cases[] = {
      {0x10010, 0x2000, true, 0x10000, 0x2000},
      {0x10000, 0x1000, true, 0x10000, 0x1000},
      {0x10010, 0xff0, true, 0x10000, 0x1000},
      {0x10010, 0x800, false, 0, 0},  // less than a page after alignment
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.size);
    Fake_module lib("lib.so");
    // A fixed, page-aligned base replaces the image's heap address, whose own offset in a page
    // would shift the rounding.
    lib.m.load_base = 0x7000000;
    lib.m.relro_addr = c.addr;
    lib.m.relro_size = c.size;
    mprotect_calls.clear();
    _dl_protect_relro(&lib.m);
    ASSERT_EQ(mprotect_calls.size(), c.call ? 1u : 0u);
    if (c.call) {
      EXPECT_EQ(mprotect_calls[0].addr, 0x7000000 + c.start);
      EXPECT_EQ(mprotect_calls[0].len, c.len);
      EXPECT_EQ(mprotect_calls[0].prot, DL_PROT_READ);
    }
  }
  Fake_module lib("lib.so");
  lib.m.relro_addr = 0x10000;
  // A size of one full page leaves a page after rounding wherever the image lies, so mprotect is
  // called and its failure is seen.
  lib.m.relro_size = 0x1000;
  mprotect_result = -1;
  EXPECT_THROW(_dl_protect_relro(&lib.m), Dl_halted);
  EXPECT_EQ(fake_sys.output(2),
            "lib.so: cannot apply additional memory protection after relocation");
}

TEST_F(LdsoReloc, DebugReportOfAnEntry) {
  Fake_module prog("prog", DL_KIND_PROGRAM);
  prog.rela(0x11000, 0, DL_R_AARCH64_RELATIVE, 0x10);
  Link_set set({&prog});
  _dl_debug_reloc = 1;
  // The report goes to this descriptor, so it is read back from 5 and not from 2, where the error
  // messages go.
  _dl_debug_file = 5;
  EXPECT_EQ(_dl_parse_relocation_information(&set.nodes[0], &set.scope, prog.rela_addr(),
                                             prog.rela_size()),
            0);
  EXPECT_EQ(fake_sys.output(5), "\nsym=0x0\n\t0x403\toffset=0x11000\taddend=0x10\n");
}

}  // namespace
