// The checks of a module's contents against its segments, on images in memory: the
// build's own libraries pass, and single changed fields of a fixture library are named.
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "ldso_fake_sys.hpp"

namespace {

// Feeds whole library files, held in memory, to the loader's content checks and compares the error
// code and text that come back. The build's own libraries must pass; then a fresh copy of one is
// damaged in a single place for each case, through accessors that find headers and dynamic entries
// in the raw bytes, and checked again. A last test bypasses files and tries address ranges against
// a small hand-written segment table. The fake system layer is installed around every test by the
// fixture. An unreadable file gives an empty string here, so callers have to notice that
// themselves.
std::string read_file(std::string const &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A library file with typed views into its bytes. The references point into b, so they are invalid
// once b is resized; a patch that resizes must do so last.
struct Image {
  std::string b;
  Elf64_Ehdr &eh() { return *reinterpret_cast<Elf64_Ehdr *>(b.data()); }
  Elf64_Phdr &ph(unsigned i) {
    return *reinterpret_cast<Elf64_Phdr *>(b.data() + eh().e_phoff + i * sizeof(Elf64_Phdr));
  }
  // Throws rather than returning nothing, so a fixture library that lacks the header stops the
  // test instead of passing unpatched.
  Elf64_Phdr &first(Elf64_Word type) {
    for (unsigned i = 0; i < eh().e_phnum; ++i)
      if (ph(i).p_type == type) return ph(i);
    throw std::runtime_error("no such program header");
  }
  // Turns an address in the image into an offset in the file. It searches p_filesz, not p_memsz,
  // because zero-filled memory has no bytes in the file to patch.
  std::size_t at(uint64_t vaddr) {
    for (unsigned i = 0; i < eh().e_phnum; ++i)
      if (ph(i).p_type == PT_LOAD && vaddr >= ph(i).p_vaddr && vaddr < ph(i).p_vaddr + ph(i).p_filesz)
        return ph(i).p_offset + (vaddr - ph(i).p_vaddr);
    throw std::runtime_error("address outside the file data");
  }
  Elf64_Dyn &dyn(Elf64_Sxword tag) {
    // The walk relies on a DT_NULL entry to end it, which holds as long as the section has not
    // been damaged yet.
    auto *d = reinterpret_cast<Elf64_Dyn *>(&b[first(PT_DYNAMIC).p_offset]);
    for (; d->d_tag != DT_NULL; ++d)
      if (d->d_tag == tag) return *d;
    throw std::runtime_error("no such dynamic entry");
  }
  // Views the table a dynamic entry points to as 32-bit words. For DT_GNU_HASH, word 0 is the
  // bucket count, word 2 the number of bloom filter words and word 3 the bloom shift.
  uint32_t *table(Elf64_Sxword tag) { return reinterpret_cast<uint32_t *>(&b[at(dyn(tag).d_un.d_ptr)]); }
};

struct Checked {
  unsigned long error;
  std::string what;
};

Checked check(std::string const &bytes) {
  // 16 MiB of zeroed memory to lay the image out in, which has to exceed the span of the largest
  // library tested.
  std::vector<char> memory(16 << 20);
  const char *what = nullptr;
  unsigned long e = _dl_check_image_in_memory(bytes.data(), bytes.size(), memory.data(),
                                              memory.size(), &what);
  // A null text becomes an empty string, so that a case without a message can be compared like the
  // others.
  return {e, what ? what : ""};
}

class LdsoBounds : public ::testing::Test {
 protected:
  void SetUp() override { fake_sys.install(); }
  void TearDown() override { fake_sys.uninstall(); }
};

TEST_F(LdsoBounds, TheBuildsLibrariesPass) {
  for (const char *lib : {"/libc.so", "/libsupc++.so", "/libloader.so", "/../rom-ld/libsearch_victim.so",
                          "/../rom-ld/libtlsx_desc.so"}) {
    SCOPED_TRACE(lib);
    std::string bytes = read_file(std::string(VQ_ROM) + lib);
    // Catches a library that is missing or cut short, which would otherwise be reported as a
    // puzzling content error.
    ASSERT_GT(bytes.size(), 4096u);
    Checked c = check(bytes);
    EXPECT_EQ(c.error, 0u) << c.what;
  }
}

TEST_F(LdsoBounds, EachChangedFieldIsNamed) {
  struct Case {
    const char *name;
    std::function<void(Image &)> patch;
    unsigned long error;
    const char *what;
  };
  // Most patches push one size or count beyond the file. Changing the first segment's offset to
  // 0x1000 leaves the program headers, near the start of the file, outside it. The TLS case turns
  // the stack entry into a PT_TLS one with eight bytes of memory and an alignment of 3. Cutting
  // the file where the dynamic section starts fails at mapping, before the contents are looked at,
  // so that case has another code and no text.
  const Case cases[] = {
      {"string table past the file", [](Image &i) { i.dyn(DT_STRSZ).d_un.d_val = 1 << 20; },
       DL_LOAD_BAD_CONTENTS, "string table outside the file data"},
      {"string table not ending in NUL",
       [](Image &i) { i.b[i.at(i.dyn(DT_STRTAB).d_un.d_ptr) + i.dyn(DT_STRSZ).d_un.d_val - 1] = 'x'; },
       DL_LOAD_BAD_CONTENTS, "string table outside the file data"},
      {"bloom count zero", [](Image &i) { i.table(DT_GNU_HASH)[2] = 0; }, DL_LOAD_BAD_CONTENTS,
       "GNU hash bloom word count not a power of two"},
      {"bloom shift 32", [](Image &i) { i.table(DT_GNU_HASH)[3] = 32; }, DL_LOAD_BAD_CONTENTS,
       "GNU hash bloom shift too large"},
      {"bucket count past the file", [](Image &i) { i.table(DT_GNU_HASH)[0] = 1 << 24; },
       DL_LOAD_BAD_CONTENTS, "GNU hash table outside the file data"},
      {"relocations past the file", [](Image &i) { i.dyn(DT_RELASZ).d_un.d_val = 1 << 20; },
       DL_LOAD_BAD_CONTENTS, "RELA table outside the file data"},
      {"misaligned symbol table", [](Image &i) { i.dyn(DT_SYMTAB).d_un.d_ptr += 4; },
       DL_LOAD_BAD_CONTENTS, "symbol table outside the file data"},
      {"program headers not where the record points",
       [](Image &i) { i.first(PT_LOAD).p_offset = 0x1000; }, DL_LOAD_BAD_CONTENTS,
       "program headers not mapped"},
      {"TLS alignment 3",
       [](Image &i) { i.first(PT_GNU_STACK) = {PT_TLS, PF_R, 0, 0, 0, 0, 8, 3}; },
       DL_LOAD_BAD_CONTENTS, "TLS alignment not a small power of two"},
      {"segment data past the file", [](Image &i) { i.b.resize(i.first(PT_DYNAMIC).p_offset); },
       DL_LOAD_CANNOT_MAP, ""},
  };
  const std::string good = read_file(std::string(VQ_ROM) + "/../rom-ld/libsearch_victim.so");
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    // Starts again from the intact bytes, so that changes do not add up from case to case.
    Image i{good};
    c.patch(i);
    Checked r = check(i.b);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.what, c.what);
  }
}

// A lazy call enters the resolver through GOT word 2 and names its entry in the jump slot
// table: a library with slots but without either is damaged (libc.so has both).
TEST_F(LdsoBounds, JumpSlotsNeedTheirTableAndTheGot) {
  const std::string good = read_file(std::string(VQ_ROM) + "/libc.so");
  const struct {
    Elf64_Sxword gone;
    const char *what;
  } cases[] = {{DT_JMPREL, "jump slot size without a jump slot table"},
               {DT_PLTGOT, "jump slot table without DT_PLTGOT"}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    Image i{good};
    // Retagging keeps the rest of the section in view; DT_NULL would end the scan here and hide
    // the entries after it.
    i.dyn(c.gone).d_tag = DT_SYMENT;  // an entry the checks do not read
    Checked r = check(i.b);
    EXPECT_EQ(r.error, DL_LOAD_BAD_CONTENTS);
    EXPECT_EQ(r.what, c.what);
  }
}

TEST_F(LdsoBounds, RangesLieInsideOneSegmentOfTheirKind) {
  // With a load base of 0x100000 the first segment covers 0x100000 to 0x101000 and the second
  // 0x111000 to 0x114000, of which just the first 0x100 bytes come from the file.
  dl_elf64_phdr ph[3] = {};
  ph[0] = {DL_PT_LOAD, DL_PF_R | DL_PF_X, 0, 0x0, 0, 0x1000, 0x1000, 0x1000};
  ph[1] = {DL_PT_LOAD, DL_PF_R | DL_PF_W, 0x1000, 0x11000, 0, 0x100, 0x3000, 0x1000};
  ph[2] = {DL_PT_DYNAMIC, DL_PF_R, 0, 0x11000, 0, 0x10, 0x10, 8};
  dl_module_bounds b;
  ASSERT_EQ(_dl_bounds_from_phdrs(&b, ph, 3, 0x100000, 0), nullptr);
  // The dynamic header is not a loadable segment and adds no range.
  ASSERT_EQ(b.count, 2u);
  struct Case {
    uint64_t addr, len;
    unsigned kind;
    bool inside;
  };
  // The edges are tried to the byte: 0x100 bytes of file data at 0x111000 fit and 0x101 do not,
  // while nine bytes at 0x113ff8 end one past the segment. The range starting at ~0 - 4 wraps
  // round to 3, and the last one begins eight bytes below a segment.
  const Case cases[] = {
      {0x100000, 0x1000, DL_IN_FILE, true},      {0x100ff8, 0x10, DL_IN_MEMORY, false},
      {0x100000, 8, DL_IN_WRITABLE, false},      {0x100000, 4, DL_IN_EXEC, true},
      {0x111000, 0x100, DL_IN_FILE, true},       {0x111000, 0x101, DL_IN_FILE, false},
      {0x111000, 0x3000, DL_IN_WRITABLE, true},  {0x113ff8, 9, DL_IN_MEMORY, false},
      {0x111000, 8, DL_IN_EXEC, false},          {~0ull - 4, 8, DL_IN_MEMORY, false},
      {0x110ff8, 0x10, DL_IN_MEMORY, false},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << " " << c.len << " " << c.kind);
    EXPECT_EQ(_dl_bounds_contain(&b, c.addr, c.len, c.kind) != 0, c.inside);
  }
  // Text made writable for text relocations counts as writable.
  ASSERT_EQ(_dl_bounds_from_phdrs(&b, ph, 3, 0x100000, 1), nullptr);
  EXPECT_TRUE(_dl_bounds_contain(&b, 0x100000, 8, DL_IN_WRITABLE));
  // A segment that wraps the address space is refused.
  ph[1].p_memsz = ~0ull;
  // Adding a memory size of ~0 to the second segment's start overflows, and a non-null result is
  // the refusal.
  EXPECT_NE(_dl_bounds_from_phdrs(&b, ph, 3, 0x100000, 0), nullptr);
}

}  // namespace
