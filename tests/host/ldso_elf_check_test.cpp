// Library search and image checks: the ordered candidates of a search, its path limits,
// and a table of hand-made images, each in a buffer of its exact size so that any read
// past the image trips the address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ldso_fake_sys.hpp"

namespace {

struct Search {
  std::vector<std::string> tried;
  std::string accept;           // the candidate that loads, if any
  unsigned long fail_error = 0; // error each failing try leaves behind
  unsigned long *error = nullptr;
};

// Stands in for a load attempt: 1 ends the search, 0 lets it go on. With fail_error zero it leaves
// error alone, which lets CandidateBufferLimit see the value the search itself wrote.
int try_candidate(void *ctx, const char *path) {
  auto *s = static_cast<Search *>(ctx);
  s->tried.emplace_back(path);
  if (s->accept == path) return 1;
  if (s->fail_error) *s->error = s->fail_error;
  return 0;
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_sys.install(); }
  void TearDown() override {
    // install() and uninstall() do not touch _dl_debug, so without this one test's tracing would
    // carry over into the next.
    _dl_debug = nullptr;
    fake_sys.uninstall();
  }
  // Reconnects s to error each time, because assigning a new Search{} resets that pointer to null.
  // The result is 0 when a candidate loads and an error code otherwise.
  unsigned long run(const std::string &name, const char *ldso_dir) {
    s.error = &error;
    return _dl_search_library(name.c_str(), ldso_dir, try_candidate, &s, &error);
  }
  Search s;
  unsigned long error = 99;
};

using Paths = std::vector<std::string>;

// No try succeeds or leaves an error, so each search runs to its end and returns 1. A name with a
// slash is tried as given, then its last component in each directory: sub/libm.so, then
// rom/libm.so. A trailing slash in the directory is not doubled, an empty directory becomes ./, a
// null one is left out, and $ORIGIN/lib gives no candidate, while a name with $ORIGIN is tried
// unexpanded.
TEST_F(SearchTest, CandidatesInOrder) {
  struct Case {
    const char *name, *ldso_dir;
    Paths expected;
  } cases[] = {
      {"libc.so", "rom", {"rom/libc.so", "/lib/libc.so", "/usr/lib/libc.so",
                          "/usr/X11R6/lib/libc.so"}},
      {"libc.so", "rom/", {"rom/libc.so", "/lib/libc.so", "/usr/lib/libc.so",
                           "/usr/X11R6/lib/libc.so"}},
      {"libc.so", "", {"./libc.so", "/lib/libc.so", "/usr/lib/libc.so",
                       "/usr/X11R6/lib/libc.so"}},
      {"libc.so", nullptr, {"/lib/libc.so", "/usr/lib/libc.so", "/usr/X11R6/lib/libc.so"}},
      {"$ORIGIN/x.so", "$ORIGIN/lib", {"$ORIGIN/x.so", "/lib/x.so", "/usr/lib/x.so",
                                       "/usr/X11R6/lib/x.so"}},
      {"/opt/a/libm.so", "rom", {"/opt/a/libm.so", "rom/libm.so", "/lib/libm.so",
                                 "/usr/lib/libm.so", "/usr/X11R6/lib/libm.so"}},
      {"sub/libm.so", "rom", {"sub/libm.so", "rom/libm.so", "/lib/libm.so",
                              "/usr/lib/libm.so", "/usr/X11R6/lib/libm.so"}},
  };
  for (const auto &c : cases) {
    s = Search{};
    EXPECT_EQ(run(c.name, c.ldso_dir), 1u) << c.name;
    EXPECT_EQ(s.tried, c.expected) << c.name;
  }
}

TEST_F(SearchTest, FirstSuccessEndsTheSearch) {
  s.accept = "rom/libc.so";
  EXPECT_EQ(run("libc.so", "rom"), 0u);
  EXPECT_EQ(s.tried, Paths{"rom/libc.so"});
  s = Search{};
  s.accept = "/usr/lib/libc.so";
  EXPECT_EQ(run("/nowhere/libc.so", "rom"), 0u);
  EXPECT_EQ(s.tried, (Paths{"/nowhere/libc.so", "rom/libc.so", "/lib/libc.so",
                            "/usr/lib/libc.so"}));
}

TEST_F(SearchTest, FinalErrorIsTheLastTrysError) {
  s.fail_error = DL_LOAD_NOT_AARCH64;
  EXPECT_EQ(run("libc.so", "rom"), static_cast<unsigned long>(DL_LOAD_NOT_AARCH64));
}

TEST_F(SearchTest, NameLimit) {
  std::string at_limit(DL_NAME_MAX, 'a');
  EXPECT_EQ(run(at_limit, "rom"), 1u);
  EXPECT_EQ(s.tried.size(), 4u);
  s = Search{};
  _dl_debug = const_cast<char *>("all");
  // Neither 0 nor 1, so the check for 0 below proves that the search cleared it. The over-long
  // name is refused before the first try, and the result is 1 although error is 0.
  error = 7;
  EXPECT_EQ(run(at_limit + "a", "rom"), 1u);
  EXPECT_TRUE(s.tried.empty());
  EXPECT_EQ(error, 0u);
  EXPECT_NE(fake_sys.output().find("Bummer: could not find '" + at_limit + "a'!"),
            std::string::npos);
}

TEST_F(SearchTest, CandidateBufferLimit) {
  // dir + '/' + name + terminator: 2064 bytes fit, 2065 do not.
  std::string name(1000, 'n');
  // The 2 covers the slash and the terminator: 2064 - 2 - 1000 leaves 1062 for the directory, and
  // 1062 + 1 + 1000 + 1 is 2064 again.
  std::string fits(DL_PATH_BUF_SIZE - 2 - name.size(), 'd');
  std::string too_long = fits + "d";
  s.accept = fits + "/" + name;
  EXPECT_EQ(run(name, fits.c_str()), 0u);
  EXPECT_EQ(s.tried, Paths{fits + "/" + name});
  s = Search{};
  EXPECT_EQ(run(name, too_long.c_str()), 1u);
  ASSERT_EQ(s.tried.size(), 3u);  // only the default list
  EXPECT_EQ(s.tried[0], "/lib/" + name);
  // An over-long candidate leaves error 1 even when the later tries leave none.
  s = Search{};
  s.accept = "/lib/" + name;
  // A skipped candidate does not stop the search, so success has to be read from the return value
  // and not from error.
  EXPECT_EQ(run(name, too_long.c_str()), 0u);
  EXPECT_EQ(error, 1u);
}

// The numbers in the expected lines are part of the text the loader prints, so a change there has
// to be matched here. The find line shows only the last component of the name, the trying line the
// whole path.
TEST_F(SearchTest, DebugTrace) {
  _dl_debug = const_cast<char *>("all");
  run("dir/libz.so", "rom");
  std::string out = fake_sys.output();
  for (const char *line :
       {"_dl_load_shared_library:226: \tfind library='libz.so'; searching\n",
        "_dl_load_shared_library:232: \ttrying file='dir/libz.so'\n",
        "_dl_load_shared_library:331: \tsearching ldso dir='rom'\n",
        "_dl_load_shared_library:339: \tsearching full lib path list\n",
        "_dl_load_shared_library:388: Bummer: could not find 'libz.so'!\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_LT(out.find(":226:"), out.find(":232:"));
  EXPECT_LT(out.find(":331:"), out.find(":339:"));
}

// ---- Images --------------------------------------------------------------------------

constexpr unsigned kPhoff = 64;

struct Image {
  dl_elf64_ehdr eh{};
  std::vector<dl_elf64_phdr> ph;
  // Far less than the segments claim, as the first alone has 0x1158 file bytes. The valid image
  // must pass all the same, so the check may not read segment contents or hold p_filesz against
  // this size.
  unsigned long size = 0x300;  // bytes of the file held in memory

  Image() {
    const unsigned char ident[16] = {0x7f, 'E', 'L', 'F', DL_ELFCLASS64, DL_ELFDATA2LSB, 1};
    std::memcpy(eh.e_ident, ident, sizeof ident);
    eh.e_type = DL_ET_DYN;
    eh.e_machine = DL_EM_AARCH64;
    eh.e_version = 1;
    eh.e_phoff = kPhoff;
    eh.e_ehsize = sizeof eh;
    eh.e_phentsize = sizeof(dl_elf64_phdr);
    ph.push_back({DL_PT_LOAD, DL_PF_R | DL_PF_X, 0, 0, 0, 0x1158, 0x1158, 0x10000});
    // File bytes fill 0x11158 to 0x11358, and memory goes on to 0x14158. The dynamic section
    // below, 0x11200 to 0x11300, has to stay in the file part for the image to be valid.
    ph.push_back({DL_PT_LOAD, DL_PF_R | DL_PF_W, 0x1158, 0x11158, 0, 0x200, 0x3000, 0x10000});
    ph.push_back({DL_PT_DYNAMIC, DL_PF_R | DL_PF_W, 0x1200, 0x11200, 0, 0x100, 0x100, 8});
  }
  std::vector<unsigned char> bytes() const {
    dl_elf64_ehdr h = eh;
    // Counted from ph unless an edit set it, so cases that push or pop entries need not touch the
    // header.
    if (!h.e_phnum) h.e_phnum = static_cast<uint16_t>(ph.size());
    std::vector<unsigned char> b(size);
    unsigned char full[4096] = {};
    std::memcpy(full, &h, sizeof h);
    unsigned long off = h.e_phoff;
    for (const auto &p : ph) {
      if (off <= sizeof full - sizeof p) std::memcpy(full + off, &p, sizeof p);
      off += sizeof p;
    }
    // A small size cuts the image off, even inside a header; a size above 4096 leaves zeros after
    // the first page. The test on size keeps memcpy from getting the null pointer that an empty
    // vector may return.
    if (size) std::memcpy(b.data(), full, std::min<unsigned long>(size, sizeof full));
    return b;
  }
};

struct ImageCase {
  const char *what;
  void (*edit)(Image &);
  unsigned long error;
  const char *message;  // expected on descriptor 2
};

// Cutting at 64 + 56 + 20 = 140 bytes ends inside the second entry. With e_phoff 3984, three
// entries end at 4152, past the first page although the file has 8192 bytes. A second segment at
// 0x1000 starts below the first one's end, 0x1158. A dynamic section at 0x11300 ends at 0x11400,
// past the file part's end at 0x11358. The row with wrong type and machine fixes the order of the
// checks: the type's code wins, and only the code shows it, as both messages are the same.
const ImageCase kImageCases[] = {
    {"valid minimal image", [](Image &) {}, DL_LOAD_OK, ""},
    {"truncated below the header", [](Image &i) { i.size = 40; }, DL_LOAD_NOT_ELF,
     "libloader.so: 'lib/x.so' is not an ELF file\n"},
    {"empty file", [](Image &i) { i.size = 0; }, DL_LOAD_NOT_ELF,
     "libloader.so: 'lib/x.so' is not an ELF file\n"},
    {"truncated inside the header table", [](Image &i) { i.size = kPhoff + 56 + 20; },
     DL_LOAD_NOT_ELF, "libloader.so: 'lib/x.so' is not an ELF file\n"},
    {"bad magic", [](Image &i) { i.eh.e_ident[1] = 'e'; }, DL_LOAD_NOT_ELF,
     "libloader.so: 'lib/x.so' is not an ELF file\n"},
    {"wrong machine", [](Image &i) { i.eh.e_machine = 62; }, DL_LOAD_NOT_AARCH64,
     "libloader.so: 'lib/x.so' is not an ELF executable for aarch64\n"},
    {"32-bit class", [](Image &i) { i.eh.e_ident[4] = 1; }, DL_LOAD_NOT_AARCH64,
     "libloader.so: 'lib/x.so' is not an ELF executable for aarch64\n"},
    {"wrong type", [](Image &i) { i.eh.e_type = 2; }, DL_LOAD_NOT_SHARED,
     "libloader.so: 'lib/x.so' is not an ELF executable for aarch64\n"},
    {"wrong type and machine", [](Image &i) { i.eh.e_type = 1, i.eh.e_machine = 3; },
     DL_LOAD_NOT_SHARED, "libloader.so: 'lib/x.so' is not an ELF executable for aarch64\n"},
    {"header table beyond the first page",
     [](Image &i) { i.size = 8192, i.eh.e_phoff = 4096 - 56 * 2; }, DL_LOAD_NOT_ELF,
     "libloader.so: 'lib/x.so' is not an ELF file\n"},
    {"header table offset far out",
     [](Image &i) { i.eh.e_phoff = ~0ull - 8; }, DL_LOAD_NOT_ELF,
     "libloader.so: 'lib/x.so' is not an ELF file\n"},
    {"unexpected header entry size", [](Image &i) { i.eh.e_phentsize = 64; }, DL_LOAD_NOT_ELF,
     "libloader.so: 'lib/x.so' is not an ELF file\n"},
    {"p_offset + p_filesz overflows", [](Image &i) { i.ph[1].p_offset = ~0ull - 0x100; },
     DL_LOAD_CANNOT_MAP, "libloader.so:692: can't map 'lib/x.so'\n"},
    {"p_vaddr + p_memsz overflows", [](Image &i) { i.ph[1].p_memsz = ~0ull - 0x1000; },
     DL_LOAD_CANNOT_MAP, "libloader.so:692: can't map 'lib/x.so'\n"},
    {"file part larger than memory", [](Image &i) { i.ph[1].p_filesz = 0x3001; },
     DL_LOAD_CANNOT_MAP, "libloader.so:692: can't map 'lib/x.so'\n"},
    {"overlapping PT_LOAD ranges", [](Image &i) { i.ph[1].p_vaddr = 0x1000; },
     DL_LOAD_CANNOT_MAP, "libloader.so:692: can't map 'lib/x.so'\n"},
    {"PT_LOAD inside an earlier one",
     [](Image &i) { i.ph.push_back({DL_PT_LOAD, DL_PF_R, 0, 0x12000, 0, 0, 0x10, 8}); },
     DL_LOAD_CANNOT_MAP, "libloader.so:692: can't map 'lib/x.so'\n"},
    {"dynamic section outside its segment", [](Image &i) { i.ph[2].p_vaddr = 0x11300; },
     DL_LOAD_NO_DYNAMIC, "libloader.so: 'lib/x.so' is missing a dynamic section\n"},
    {"dynamic section in the zero-filled part", [](Image &i) { i.ph[2].p_vaddr = 0x12000; },
     DL_LOAD_NO_DYNAMIC, "libloader.so: 'lib/x.so' is missing a dynamic section\n"},
    {"dynamic section size wraps", [](Image &i) { i.ph[2].p_memsz = ~0ull; },
     DL_LOAD_CANNOT_MAP, "libloader.so:692: can't map 'lib/x.so'\n"},
    {"no dynamic section", [](Image &i) { i.ph.pop_back(); }, DL_LOAD_NO_DYNAMIC,
     "libloader.so: 'lib/x.so' is missing a dynamic section\n"},
    {"two dynamic sections, the later one wins",
     [](Image &i) { i.ph.push_back({DL_PT_DYNAMIC, DL_PF_R, 0, 0x99999, 0, 0x10, 0x10, 8}); },
     DL_LOAD_NO_DYNAMIC,
     "libloader.so: 'lib/x.so' has more than one dynamic section\n"
     "libloader.so: 'lib/x.so' is missing a dynamic section\n"},
};

class ImageTest : public ::testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override { fake_sys.install(); }
  void TearDown() override { fake_sys.uninstall(); }
};

TEST_P(ImageTest, Check) {
  const ImageCase &c = GetParam();
  Image img;
  c.edit(img);
  std::vector<unsigned char> bytes = img.bytes();
  // An exact-size heap copy: nothing past the image is readable.
  auto *buf = new unsigned char[bytes.size() ? bytes.size() : 1];
  if (!bytes.empty()) std::memcpy(buf, bytes.data(), bytes.size());
  dl_image_layout layout{};
  // A marker that differs from the entry count of each image in the table, so a failing check that
  // still writes the layout is noticed.
  layout.phnum = 0xdead;
  EXPECT_EQ(_dl_check_elf_image(buf, bytes.size(), "lib/x.so", &layout), c.error) << c.what;
  EXPECT_EQ(fake_sys.output(2), c.message) << c.what;
  if (c.error) {
    EXPECT_EQ(layout.phnum, 0xdead) << "layout written on failure: " << c.what;
  }
  delete[] buf;
}

INSTANTIATE_TEST_SUITE_P(Table, ImageTest, ::testing::ValuesIn(kImageCases));

// dynamic, tls and relro are indices into the header table: the constructor fills 0 to 2 and the
// pushes below 3 to 6. If the empty TLS entry counted, tls would be 4. max_vaddr is the last
// segment's end in memory, 0x20000 + 0x20.
TEST(ImageLayout, FirstScan) {
  fake_sys.install();
  Image img;
  img.ph.push_back({DL_PT_TLS, DL_PF_R, 0x1300, 0x11300, 0, 0x10, 0x40, 16});
  img.ph.push_back({DL_PT_TLS, DL_PF_R, 0, 0, 0, 0, 0, 16});  // empty: ignored
  img.ph.push_back({DL_PT_GNU_RELRO, DL_PF_R, 0x1158, 0x11158, 0, 0xea8, 0xea8, 1});
  img.ph.push_back({DL_PT_LOAD, DL_PF_R, 0x2000, 0x20000, 0, 0x10, 0x20, 0x1000});
  auto bytes = img.bytes();
  dl_image_layout l{};
  ASSERT_EQ(_dl_check_elf_image(bytes.data(), bytes.size(), "x", &l), 0u);
  EXPECT_EQ(l.min_vaddr, 0u);
  EXPECT_EQ(l.max_vaddr, 0x20020u);
  EXPECT_FALSE(l.fixed);
  EXPECT_EQ(l.dynamic, 2);
  EXPECT_EQ(l.tls, 3);
  EXPECT_EQ(l.relro, 5);
  EXPECT_EQ(l.phnum, 7);
  dl_elf64_phdr ph;
  _dl_image_phdr(bytes.data(), &l, 6, &ph);
  EXPECT_EQ(ph.p_vaddr, 0x20000u);
  fake_sys.uninstall();
}

TEST(ImageLayout, FixedAddressLibrary) {
  fake_sys.install();
  Image img;
  // All three entries move up by 0x2000000 together, which keeps the dynamic section inside the
  // second segment's file part. With no segment at address 0 the image counts as fixed, unlike in
  // FirstScan.
  img.ph[0].p_vaddr = 0x2000000;
  img.ph[1].p_vaddr = 0x2011158;
  img.ph[2].p_vaddr = 0x2011200;
  img.ph.push_back({DL_PT_LOAD, DL_PF_R, 0x3000, 0x1000000 + 0x3000, 0, 0, 0x10, 8});
  auto bytes = img.bytes();
  dl_image_layout l{};
  ASSERT_EQ(_dl_check_elf_image(bytes.data(), bytes.size(), "x", &l), 0u);
  EXPECT_TRUE(l.fixed);
  // The reservation covers every segment, also one below the first (it was mapped outside).
  EXPECT_EQ(l.min_vaddr, 0x1003000u);
  EXPECT_EQ(l.max_vaddr, 0x2014158u);
  fake_sys.uninstall();
}

TEST(StrtabName, Bounds) {
  // Offset 1 starts libc, 5 is its terminator, and 6 starts a string that reaches the end of the
  // table without one, so 6 and 7 must give null although they lie inside it. An offset into the
  // middle of a string is valid: 4 gives c.
  static const char raw[] = {'\0', 'l', 'i', 'b', 'c', '\0', 'x', 'y'};  // no final terminator
  auto *tab = new char[sizeof raw];
  std::memcpy(tab, raw, sizeof raw);
  struct {
    unsigned long offset;
    const char *expected;
  } cases[] = {{0, ""}, {1, "libc"}, {4, "c"}, {5, ""}, {6, nullptr}, {7, nullptr},
               {8, nullptr}, {~0ul, nullptr}};
  for (const auto &c : cases) {
    const char *got = _dl_strtab_name(tab, sizeof raw, c.offset);
    if (!c.expected)
      EXPECT_EQ(got, nullptr) << c.offset;
    else
      EXPECT_STREQ(got, c.expected) << c.offset;
  }
  EXPECT_EQ(_dl_strtab_name(nullptr, 10, 0), nullptr);
  delete[] tab;
}

}  // namespace
