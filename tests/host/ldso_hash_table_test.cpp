// Module registration: records built from hand-made GNU and SysV tables are found by the
// lookup, are appended to the module list in order, own a copy of their name, and a bloom
// filter whose word count is not a power of two stops the loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ldso_fake_sys.hpp"

namespace {

// Computed apart from the loader, so an error in its hash can't hide in both table and lookup. The
// sum wraps at 32 bits, and unsigned char keeps bytes from 0x80 up positive. For the name x the
// result is 5381 * 33 + 120 = 177693.
uint32_t ref_gnu(const std::string &s) {
  uint32_t h = 5381;
  for (unsigned char c : s) h = h * 33 + c;
  return h;
}

// After each byte the top four bits are folded into bits 4 to 7 and cleared, so the value stays
// below 2^28 and the next shift loses nothing.
uint32_t ref_sysv(const std::string &s) {
  uint32_t h = 0;
  for (unsigned char c : s) {
    h = (h << 4) + c;
    uint32_t g = h & 0xf0000000u;
    h = (h & ~g) ^ (g >> 24);
  }
  return h;
}

struct Def {
  std::string name;
  uint64_t value;
};

enum class Table { gnu, sysv };

// A module image: symbol and string tables and one hash table as the link editor lays it
// out, plus the dynamic_info array that the dynamic-section digest would produce.
struct Image {
  std::vector<dl_elf64_sym> symtab;
  std::string strtab;
  std::vector<uint64_t> words;  // the hash table; 64-bit storage keeps the bloom aligned
  std::vector<Def> hashed;      // in symbol-index order, from index `first`
  uint32_t first = 1;
  uint64_t info[DL_DI_COUNT] = {};

  const uint32_t *table() const { return reinterpret_cast<const uint32_t *>(words.data()); }
  uint32_t *table() { return reinterpret_cast<uint32_t *>(words.data()); }

  // The name's offset is taken before the name is appended. A nonzero st_shndx makes the symbol
  // count as defined, and st_info holds the binding in its upper four bits and the type in the
  // lower four.
  void add_sym(const std::string &name, unsigned bind, unsigned type, uint64_t value) {
    dl_elf64_sym s{};
    s.st_name = static_cast<uint32_t>(strtab.size());
    strtab += name;
    strtab += '\0';
    s.st_info = static_cast<uint8_t>(bind << 4 | type);
    s.st_shndx = 1;
    s.st_value = value;
    symtab.push_back(s);
  }

  // Call this after the last add_sym: info takes addresses into symtab and strtab, and growth may
  // move both. For the same reason the Image has to outlive the lookups made through it.
  void finish_info() {
    info[DL_DT_SYMTAB] = reinterpret_cast<uint64_t>(symtab.data());
    info[DL_DT_STRTAB] = reinterpret_cast<uint64_t>(strtab.data());
    info[DL_DT_STRSZ] = strtab.size();
  }
};

// GNU table with `symbias` - 1 unhashed local symbols before the hashed ones.
Image gnu_image(std::vector<Def> defs, uint32_t nbuckets, uint32_t symbias, uint32_t nwords,
                uint32_t shift) {
  Image im;
  im.strtab.push_back('\0');
  im.symtab.push_back(dl_elf64_sym{});
  for (uint32_t i = 1; i < symbias; ++i)
    im.add_sym("local" + std::to_string(i), DL_STB_LOCAL, DL_STT_OBJECT, 0x10 * i);
  // A GNU chain is a run of neighbouring symbols and a bucket stores only the first index, so the
  // symbols of one bucket have to be adjacent.
  std::stable_sort(defs.begin(), defs.end(), [&](const Def &a, const Def &b) {
    return ref_gnu(a.name) % nbuckets < ref_gnu(b.name) % nbuckets;
  });
  for (auto &d : defs) im.add_sym(d.name, DL_STB_GLOBAL, DL_STT_FUNC, d.value);
  im.hashed = defs;
  im.first = symbias;

  // Counts 32-bit words, a bloom word taking two. With 3 buckets, 2 bloom words and 7 symbols that
  // is 4 + 4 + 3 + 7 = 18, stored in 9 words of 64 bits; an odd count is rounded up.
  size_t n32 = 4 + 2 * nwords + nbuckets + defs.size();
  im.words.assign((n32 + 1) / 2, 0);
  uint32_t *t = im.table();
  t[0] = nbuckets;
  t[1] = symbias;
  t[2] = nwords;
  t[3] = shift;
  uint64_t *bloom = reinterpret_cast<uint64_t *>(t + 4);
  uint32_t *buckets = t + 4 + 2 * nwords;
  uint32_t *chains = buckets + nbuckets;
  for (size_t k = 0; k < defs.size(); ++k) {
    uint32_t h = ref_gnu(defs[k].name);
    uint32_t idx = symbias + static_cast<uint32_t>(k);
    // Both bits of a name go into the same bloom word. For the name x with 2 words and shift 7,
    // 177693 / 64 = 2776 selects word 0, 177693 % 64 sets bit 29 and 1388 % 64 sets bit 44.
    bloom[(h / 64) % nwords] |= (1ull << (h % 64)) | (1ull << ((h >> shift) % 64));
    uint32_t b = h % nbuckets;
    // Zero can mean an empty bucket because index 0 is the null symbol and hashed symbols start at
    // symbias, which is at least 1.
    if (buckets[b] == 0) buckets[b] = idx;
    bool last = k + 1 == defs.size() || ref_gnu(defs[k + 1].name) % nbuckets != b;
    // The lowest bit marks the end of the chain, so only the upper 31 bits of the hash are left to
    // compare.
    chains[k] = (h & ~1u) | (last ? 1u : 0u);
  }
  im.finish_info();
  im.info[DL_DI_GNU_HASH] = reinterpret_cast<uint64_t>(t);
  return im;
}

Image sysv_image(const std::vector<Def> &defs, uint32_t nbucket) {
  Image im;
  im.strtab.push_back('\0');
  im.symtab.push_back(dl_elf64_sym{});
  for (auto &d : defs) im.add_sym(d.name, DL_STB_GLOBAL, DL_STT_OBJECT, d.value);
  im.hashed = defs;
  uint32_t nchain = static_cast<uint32_t>(defs.size() + 1);
  im.words.assign((2 + nbucket + nchain + 1) / 2, 0);
  uint32_t *t = im.table();
  t[0] = nbucket;
  t[1] = nchain;
  uint32_t *buckets = t + 2;
  uint32_t *chains = buckets + nbucket;
  // Each symbol becomes the new head of its bucket and points to the former one; index 0 ends the
  // chain. If symbols 1 and 2 share a bucket, it holds 2, chains[2] is 1 and chains[1] is 0.
  for (uint32_t i = 1; i < nchain; ++i) {
    uint32_t b = ref_sysv(defs[i - 1].name) % nbucket;
    chains[i] = buckets[b];
    buckets[b] = i;
  }
  im.finish_info();
  im.info[DL_DT_HASH] = reinterpret_cast<uint64_t>(t);
  return im;
}

const std::vector<Def> kDefs = {
    {"printf", 0x1100}, {"exit", 0x1200},    {"malloc", 0x1300}, {"free", 0x1400},
    {"__environ", 0x2000}, {"_dl_start", 0x2100}, {"x", 0x2200},
};

dl_elf64_dyn fake_dynamic[1] = {};

dl_module *add(const char *name, uint64_t base, const Image &im) {
  return _dl_add_elf_hash_table(name, base, im.info, fake_dynamic, 0x1234);
}

// Searches one module alone: the parameter itself serves as the scope's one-element array, which
// lives only for this call. The result is load base plus symbol value, or null when nothing
// matches.
char *find(const char *name, dl_module *m) {
  dl_scope scope{&m, 1, nullptr};
  return _dl_find_hash(name, &scope, nullptr, 0, nullptr);
}

class LdsoHashTable : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_sys.install();
    // install() does not reset the module list, so the next add() would extend one left over from
    // before.
    _dl_loaded_modules = nullptr;
  }
  void TearDown() override {
    _dl_loaded_modules = nullptr;
    fake_sys.uninstall();
  }
};

void expect_all_found(dl_module *m, const Image &im, uint64_t base) {
  for (auto &d : im.hashed) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(reinterpret_cast<uint64_t>(find(d.name.c_str(), m)), base + d.value);
  }
  // Two of these are a real name with one character more or less, so a comparison of prefixes
  // alone would be noticed.
  for (const char *absent : {"printf_", "exi", "nothere", ""})
    EXPECT_EQ(find(absent, m), nullptr) << absent;
}

TEST_F(LdsoHashTable, GnuTableHeaderAndLookup) {
  struct Shape {
    uint32_t nbuckets, symbias, nwords, shift;
  };
  // A bias larger than the bucket count puts the chain base before the buckets.
  const Shape shapes[] = {{3, 1, 2, 7}, {1, 1, 1, 5}, {4, 6, 4, 11}, {2, 9, 1, 26}, {8, 2, 8, 6}};
  for (auto &s : shapes) {
    SCOPED_TRACE(::testing::Message() << s.nbuckets << "/" << s.symbias << "/" << s.nwords);
    _dl_loaded_modules = nullptr;
    Image im = gnu_image(kDefs, s.nbuckets, s.symbias, s.nwords, s.shift);
    const uint64_t base = 0x40000000;
    dl_module *m = add("libgnu.so", base, im);
    const uint32_t *t = im.table();
    EXPECT_EQ(m->bucket_count, s.nbuckets);
    EXPECT_EQ(m->gnu_mask_idx, s.nwords - 1);
    EXPECT_EQ(m->gnu_shift, s.shift);
    EXPECT_EQ(reinterpret_cast<const void *>(m->gnu_bitmask), t + 4);
    // For a GNU table chain_table holds the buckets and elf_buckets the chains, moved back by
    // symbias words so that a symbol index can be used directly. With 2 buckets, bias 9 and 1
    // bloom word that is t + 8 - 9, one word before the table, hence the integer arithmetic below;
    // symbol 9 then reads t[8], the first chain word.
    EXPECT_EQ(m->chain_table, t + 4 + 2 * s.nwords);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m->elf_buckets),
              reinterpret_cast<uintptr_t>(t + 4 + 2 * s.nwords + s.nbuckets) - 4 * s.symbias);
    EXPECT_EQ(m->chain_count, 0u);
    expect_all_found(m, im, base);
    // The unhashed locals below the bias are not reachable.
    EXPECT_EQ(find("local1", m), nullptr);
  }
}

TEST_F(LdsoHashTable, SysvTableHeaderAndLookup) {
  for (uint32_t nbucket : {1u, 3u, 17u}) {
    SCOPED_TRACE(nbucket);
    _dl_loaded_modules = nullptr;
    Image im = sysv_image(kDefs, nbucket);
    dl_module *m = add("libsysv.so", 0x7000, im);
    const uint32_t *t = im.table();
    EXPECT_EQ(m->bucket_count, nbucket);
    EXPECT_EQ(m->chain_count, kDefs.size() + 1);
    EXPECT_EQ(m->elf_buckets, t + 2);
    EXPECT_EQ(m->chain_table, t + 2 + nbucket);
    EXPECT_EQ(m->gnu_bitmask, nullptr);
    EXPECT_EQ(m->gnu_mask_idx, 0u);
    EXPECT_EQ(m->gnu_shift, 0u);
    expect_all_found(m, im, 0x7000);
  }
}

TEST_F(LdsoHashTable, GnuTableIsPreferredOverSysv) {
  Image gnu = gnu_image({{"only_in_gnu", 0x10}}, 2, 1, 1, 6);
  Image sysv = sysv_image({{"only_in_sysv", 0x20}}, 2);
  // The GNU table indexes the GNU image's symbols; point the SysV table at it too.
  gnu.info[DL_DT_HASH] = sysv.info[DL_DT_HASH];
  dl_module *m = add("libboth.so", 0, gnu);
  EXPECT_NE(m->gnu_bitmask, nullptr);
  // The SysV table has 2 chain entries, so a count of 0 shows that its header was not used.
  EXPECT_EQ(m->chain_count, 0u);
  EXPECT_EQ(m->chain_table, gnu.table() + 4 + 2);
  EXPECT_EQ(reinterpret_cast<uint64_t>(find("only_in_gnu", m)), 0x10u);
}

TEST_F(LdsoHashTable, WithoutATableTheModuleIsSkipped) {
  Image im = sysv_image(kDefs, 3);
  im.info[DL_DT_HASH] = 0;
  dl_module *m = add("libnone.so", 0, im);
  EXPECT_EQ(m->bucket_count, 0u);
  EXPECT_EQ(m->elf_buckets, nullptr);
  EXPECT_EQ(m->chain_table, nullptr);
  EXPECT_EQ(m->gnu_bitmask, nullptr);
  EXPECT_EQ(find("printf", m), nullptr);
}

TEST_F(LdsoHashTable, RecordFieldsAndDynamicInfoCopy) {
  Image im = gnu_image(kDefs, 3, 1, 2, 7);
  // Each empty entry gets a different value, so one copied to the wrong place shows up. DL_DT_HASH
  // then goes back to zero, since the filler is no table address.
  for (unsigned i = 0; i < DL_DI_COUNT; ++i)
    if (im.info[i] == 0) im.info[i] = 0x5a5a0000u + i;
  im.info[DL_DT_HASH] = 0;
  uint64_t original[DL_DI_COUNT];
  std::memcpy(original, im.info, sizeof original);
  dl_module *m = add("libx.so", 0x123000, im);
  EXPECT_EQ(m->load_base, 0x123000u);
  EXPECT_EQ(m->dynamic, fake_dynamic);
  EXPECT_EQ(m->kind, DL_KIND_REGISTERED);
  EXPECT_EQ(m->state_flags, 0u);
  EXPECT_EQ(m->ref_count, 0u);
  EXPECT_EQ(m->open_flags, 0u);
  EXPECT_EQ(m->map_base, 0u);
  EXPECT_EQ(m->deps, nullptr);
  EXPECT_EQ(m->scope.modules, nullptr);
  EXPECT_EQ(m->l_tls_modid, 0u);
  EXPECT_EQ(m->l_tls_needs_init, 0u);
  EXPECT_EQ(m->phdr, nullptr);
  EXPECT_EQ(m->st_dev, 0u);
  EXPECT_EQ(m->l_tls_desc_table, nullptr);
  for (unsigned i = 0; i < DL_DI_COUNT; ++i) EXPECT_EQ(m->dynamic_info[i], original[i]) << i;
  // A copy, not a reference to the caller's array.
  EXPECT_NE(static_cast<void *>(m->dynamic_info), static_cast<void *>(im.info));
  im.info[DL_DT_PLTGOT] = 0xdead;
  EXPECT_EQ(m->dynamic_info[DL_DT_PLTGOT], original[DL_DT_PLTGOT]);
}

TEST_F(LdsoHashTable, ModulesAreAppendedInRegistrationOrder) {
  Image im = sysv_image(kDefs, 3);
  const char *names[] = {"prog", "libsupc++.so", "libc.so", "rom/libloader.so"};
  std::vector<dl_module *> mods;
  for (const char *n : names) {
    mods.push_back(add(n, 0, im));
    EXPECT_EQ(_dl_loaded_modules, mods.front());
    EXPECT_EQ(mods.back()->next, nullptr);
  }
  dl_module *prev = nullptr;
  size_t k = 0;
  for (dl_module *m = _dl_loaded_modules; m; m = m->next, ++k) {
    // Stops a list that loops or has too many entries before mods is indexed past its end.
    ASSERT_LT(k, mods.size());
    EXPECT_EQ(m, mods[k]);
    EXPECT_EQ(m->prev, prev);
    EXPECT_STREQ(m->name, names[k]);
    prev = m;
  }
  EXPECT_EQ(k, mods.size());
  for (size_t i = 1; i < mods.size(); ++i) EXPECT_NE(mods[i], mods[i - 1]);
}

TEST_F(LdsoHashTable, ExistingListIsExtendedAtItsTail) {
  // A list built elsewhere (the program registered first) gets the new module at its end.
  Image im = sysv_image(kDefs, 3);
  // These records never went through _dl_add_elf_hash_table, so the tail has to be found through
  // the next links. Both live on the stack; TearDown clears _dl_loaded_modules before another test
  // could follow them.
  dl_module a{}, b{};
  a.next = &b;
  b.prev = &a;
  _dl_loaded_modules = &a;
  dl_module *m = add("libc.so", 0, im);
  EXPECT_EQ(_dl_loaded_modules, &a);
  EXPECT_EQ(a.next, &b);
  EXPECT_EQ(b.next, m);
  EXPECT_EQ(m->prev, &b);
  EXPECT_EQ(m->next, nullptr);
}

TEST_F(LdsoHashTable, NameIsCopied) {
  Image im = sysv_image(kDefs, 3);
  char path[] = "rom/libc.so";
  dl_module *m = add(path, 0, im);
  EXPECT_NE(m->name, path);
  path[0] = 'X';
  EXPECT_STREQ(m->name, "rom/libc.so");
  dl_module *empty = add("", 0, im);
  ASSERT_NE(empty->name, nullptr);
  EXPECT_STREQ(empty->name, "");
}

TEST_F(LdsoHashTable, StrdupCopiesToTheHeap) {
  const std::string cases[] = {"", "a", "/usr/X11R6/lib/libfoo.so", std::string(3000, 'q')};
  std::vector<char *> copies;
  for (auto &s : cases) {
    char *c = _dl_strdup(s.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, s.c_str());
    EXPECT_EQ(std::string(c), s);
    copies.push_back(c);
  }
  // Distinct copies that do not overlap.
  for (size_t i = 0; i < copies.size(); ++i)
    EXPECT_EQ(std::string(copies[i]), cases[i]);
}

TEST_F(LdsoHashTable, BloomWordCountMustBeAPowerOfTwo) {
  const std::string message =
      "_dl_add_elf_hash_table:134: assert((bitmask_nwords & (bitmask_nwords - 1)) == 0)\n";
  // A power of two shares no bit with the number below it: 4 & 3 is 0, but 6 & 5 is 4. For
  // 0x80000001 only the top bit is left, so the check has to cover all 32 bits.
  for (uint32_t nwords : {3u, 5u, 6u, 12u, 0x80000001u}) {
    SCOPED_TRACE(nwords);
    fake_sys.writes.clear();
    // Built with one bloom word and patched afterwards, so that a table of 0x80000001 words need
    // not be allocated.
    Image im = gnu_image(kDefs, 3, 1, 1, 7);
    im.table()[2] = nwords;  // only the header is read before the check
    // Differs from the 2 that install() sets, which shows that the message follows _dl_debug_file.
    _dl_debug_file = 5;
    EXPECT_THROW(add("libbad.so", 0, im), Dl_halted);
    EXPECT_EQ(fake_sys.output(5), message);
    EXPECT_EQ(fake_sys.output(2), "");
  }
  for (uint32_t nwords : {1u, 2u, 4u, 16u}) {
    SCOPED_TRACE(nwords);
    fake_sys.writes.clear();
    Image im = gnu_image(kDefs, 3, 1, nwords, 7);
    dl_module *m = nullptr;
    EXPECT_NO_THROW(m = add("libgood.so", 0x1000, im));
    EXPECT_EQ(fake_sys.output(), "");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->gnu_mask_idx, nwords - 1);
    expect_all_found(m, im, 0x1000);
  }
}

}  // namespace
