// Symbol lookup: the two hash functions, tables built here by hand in both formats, the
// acceptance rules for candidates, scope order, and the prime table.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ldso_fake_sys.hpp"

namespace {

// Independent formulations of the two hashes, in 64-bit arithmetic truncated at the end.
uint32_t ref_gnu(const std::string &s) {
  // The mask after each byte keeps h below 2^32, so h * 33 + c cannot overflow 64 bits. An empty
  // string leaves the seed, 5381 or 0x1505, which is the first row of KnownValues.
  uint64_t h = 5381;
  for (unsigned char c : s) h = (h * 33 + c) & 0xffffffffu;
  return static_cast<uint32_t>(h);
}

uint32_t ref_sysv(const std::string &s) {
  uint32_t h = 0;
  for (unsigned char c : s) {
    h = (h << 4) + c;
    // The nibble that the shift pushed into bits 28 to 31 is folded back into bits 4 to 7, and
    // this has to happen before the mask below drops it. "printf" never gets that far: 0x70,
    // 0x772, 0x7789, 0x778fe, 0x779054, 0x77905a6. A seventh character can already reach the top
    // nibble.
    if (uint32_t g = h & 0xf0000000u) h ^= g >> 24;
    h &= 0x0fffffffu;
  }
  return h;
}

TEST(LdsoHash, KnownValues) {
  struct Case {
    const char *name;
    uint32_t gnu, sysv;
  };
  // These literals do not depend on ref_gnu and ref_sysv, so a mistake made alike in the loader
  // and in the references would still show here.
  const Case cases[] = {
      {"", 0x00001505, 0x00000000},
      {"printf", 0x156b2bb8, 0x077905a6},
      {"exit", 0x7c967e3f, 0x0006cf04},
      {"syscall", 0xbac212a0, 0x0b09985c},
      {"flapenguin.me", 0x8ae9f18e, 0x03987915},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_dl_gnu_hash(c.name), c.gnu);
    EXPECT_EQ(_dl_elf_hash(c.name), c.sysv);
  }
}

TEST(LdsoHash, LongAndHighBitNamesMatchTheReference) {
  // Long names exercise the top-nibble folding of the SysV hash and the 32-bit wrap of the
  // GNU hash; bytes above 0x7f must count as unsigned.
  const std::string names[] = {
      "_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE12_M_constructEmc",
      "__cxa_finalize", "_dl_higher_prime_number", std::string(200, 'z'),
      std::string("\xff\xfe\x80\x81 symbol"), "a"};
  for (auto &n : names) {
    SCOPED_TRACE(n);
    EXPECT_EQ(_dl_gnu_hash(n.c_str()), ref_gnu(n));
    EXPECT_EQ(_dl_elf_hash(n.c_str()), ref_sysv(n));
    // This bound holds without the reference: the top four bits of a SysV hash are clear after
    // every step.
    EXPECT_EQ(_dl_elf_hash(n.c_str()) & 0xf0000000u, 0u);
  }
}

// A row of a test table, from which Module_image makes one ELF symbol. The defaults describe a
// defined symbol (a section index other than 0) with default visibility, so rows spell out the
// last two fields only when testing them.
struct Sym {
  std::string name;
  unsigned bind, type;
  uint64_t value;
  uint16_t shndx = 1;
  uint8_t other = 0;
};

enum class Table { gnu, sysv };

// One module's symbol table, string table and hash table, laid out in exact-size heap
// arrays so a walk past any end is caught by the sanitizer.
class Module_image {
 public:
  // syms is taken by value because the GNU layout reorders it, and the caller's list must stay as
  // it is. bloom_words has to be a power of two, since the module gets bloom_words - 1 as an index
  // mask. nbuckets must not be zero, as the hashes are reduced modulo it.
  Module_image(Table kind, std::vector<Sym> syms, uint64_t load_base = 0x10000,
               uint32_t nbuckets = 3, uint32_t bloom_words = 2, uint32_t shift = 7)
      : module_(std::make_unique<dl_module>()) {
    *module_ = dl_module{};
    module_->load_base = load_base;
    module_->open_flags = DL_OPEN_GLOBAL;
    if (kind == Table::gnu) {
      // Hashed symbols are grouped by bucket, as the link editor orders them.
      std::stable_sort(syms.begin(), syms.end(), [&](const Sym &a, const Sym &b) {
        // A GNU bucket stores only the index of its first symbol, and the chain then runs through
        // neighbouring symbols until an end mark. Symbols of one bucket must therefore be
        // adjacent. The stable sort keeps the order of the list within a bucket.
        return ref_gnu(a.name) % nbuckets < ref_gnu(b.name) % nbuckets;
      });
    }
    // The leading NUL makes offset 0 the empty name, so no real symbol has st_name 0, and sym()
    // can use that to pass over the null entry.
    strtab_.push_back('\0');
    // Entry 0 stays zeroed as the reserved null symbol, so syms[i] becomes symbol number i + 1.
    // Both hash formats rely on this, because index 0 means "none" in their buckets.
    symtab_.resize(syms.size() + 1);
    for (size_t i = 0; i < syms.size(); ++i) {
      auto &s = syms[i];
      auto &e = symtab_[i + 1];
      e.st_name = static_cast<uint32_t>(strtab_.size());
      strtab_.insert(strtab_.end(), s.name.begin(), s.name.end());
      strtab_.push_back('\0');
      // The binding goes into the upper four bits and the type into the lower four: a global (1)
      // function (2) gives 0x12.
      e.st_info = static_cast<uint8_t>(s.bind << 4 | s.type);
      e.st_other = s.other;
      e.st_shndx = s.shndx;
      e.st_value = s.value;
    }
    // The addresses are taken only now that both vectors have their final size, since growing them
    // could move the data. They are stored as plain addresses, without subtracting load_base.
    module_->dynamic_info[DL_DT_SYMTAB] = reinterpret_cast<uint64_t>(symtab_.data());
    module_->dynamic_info[DL_DT_STRTAB] = reinterpret_cast<uint64_t>(strtab_.data());
    module_->dynamic_info[DL_DT_STRSZ] = strtab_.size();
    uint32_t n = static_cast<uint32_t>(symtab_.size());
    // The bounds the checks at load would find for these tables.
    module_->sym_limit = n;
    module_->gnu_chain_limit = n;
    if (kind == Table::gnu) {
      const uint32_t symbias = 1;
      bloom_.assign(bloom_words, 0);
      buckets_.assign(nbuckets, 0);
      chain_.assign(n - symbias, 0);
      for (uint32_t i = symbias; i < n; ++i) {
        uint32_t h = ref_gnu(syms[i - 1].name);
        // A name sets two bits in one bloom word, and a lookup needs both. With the defaults, "f"
        // hashes to 177675: 177675 / 64 is 2776, which is even, so word 0; the bits are 177675 %
        // 64 = 11 and (177675 >> 7) % 64 = 44.
        bloom_[(h / 64) % bloom_words] |= (1ull << (h % 64)) | (1ull << ((h >> shift) % 64));
        uint32_t b = h % nbuckets;
        // Only the first symbol of a bucket is recorded. Zero can stand for an empty bucket
        // because symbol 0 is never hashed.
        if (buckets_[b] == 0) buckets_[b] = i;
        // syms[i] is the symbol after number i, and the test against n comes first so that it is
        // not read past the end. In CandidateAcceptance "f" falls into bucket 0 and "other" into
        // bucket 2, so each ends its own chain.
        bool last = i + 1 == n || ref_gnu(syms[i].name) % nbuckets != b;
        // The lowest hash bit is given up for the end mark, so a lookup has to ignore that bit
        // when comparing hashes.
        chain_[i - symbias] = (h & ~1u) | (last ? 1u : 0u);
      }
      module_->bucket_count = nbuckets;
      module_->gnu_mask_idx = bloom_words - 1;
      module_->gnu_shift = shift;
      module_->gnu_bitmask = bloom_.data();
      // The two pointer fields swap roles between the formats: here chain_table holds the buckets
      // and elf_buckets the chain words, while the SysV branch below uses them as their names say.
      module_->chain_table = buckets_.data();
      // The pointer is shifted back by symbias so that it can be indexed with a symbol number:
      // elf_buckets[1] is chain_[0].
      module_->elf_buckets = chain_.data() - symbias;
      module_->gnu_symbias = symbias;
    } else {
      buckets_.assign(nbuckets, 0);
      // The SysV chain has a slot for every symbol, the null one included, and a zero link ends a
      // walk. If symbols 1 and 2 share a bucket, the bucket holds 2, chain_[2] holds 1 and
      // chain_[1] holds 0.
      chain_.assign(n, 0);
      for (uint32_t i = 1; i < n; ++i) {
        uint32_t b = ref_sysv(syms[i - 1].name) % nbuckets;
        chain_[i] = buckets_[b];  // prepend: the chain is walked from the latest entry
        buckets_[b] = i;
      }
      module_->bucket_count = nbuckets;
      module_->chain_count = n;
      module_->elf_buckets = buckets_.data();
      module_->chain_table = chain_.data();
    }
  }

  dl_module *module() { return module_.get(); }
  // Returns the address of the entry inside the module's own table, so tests can compare it with
  // the pointer that a lookup reports. It stays valid as long as the image does.
  const dl_elf64_sym *sym(const std::string &name) const {
    for (auto &e : symtab_)
      if (e.st_name && name == &strtab_[e.st_name]) return &e;
    return nullptr;
  }
  // The module's gnu_bitmask points at this same storage, so a bit changed here is seen by the
  // next lookup. The vector must not be resized.
  std::vector<uint64_t> &bloom() { return bloom_; }

 private:
  // Holding the module this way also makes the image impossible to copy. That matters because the
  // module's fields point into the vectors below, and a copy would still refer to the original's
  // tables.
  std::unique_ptr<dl_module> module_;
  std::vector<dl_elf64_sym> symtab_;
  std::vector<char> strtab_;
  std::vector<uint64_t> bloom_;
  std::vector<uint32_t> buckets_, chain_;
};

// Wraps a list of modules as the scope that _dl_find_hash takes. scope.modules points into mods,
// so mods must not grow afterwards, and a copied Scope would still point at the first one's array.
// The modules themselves are only borrowed.
struct Scope {
  std::vector<dl_module *> mods;
  dl_scope scope{};
  explicit Scope(std::vector<dl_module *> m) : mods(std::move(m)) {
    scope.modules = mods.data();
    scope.count = static_cast<uint32_t>(mods.size());
  }
};

// Every TEST_P on this fixture runs once per table format, with kind() choosing how its images are
// laid out.
class LdsoLookup : public ::testing::TestWithParam<Table> {
 protected:
  void SetUp() override { fake_sys.install(); }
  void TearDown() override { fake_sys.uninstall(); }
  Table kind() const { return GetParam(); }
};

// The values are distinct, so an address identifies its symbol, and none is zero, since a zero
// value counts as undefined for these types.
const std::vector<Sym> many_names = {
    {"alpha", DL_STB_GLOBAL, DL_STT_FUNC, 0x100},  {"beta", DL_STB_GLOBAL, DL_STT_OBJECT, 0x200},
    {"gamma", DL_STB_GLOBAL, DL_STT_FUNC, 0x300},  {"delta", DL_STB_WEAK, DL_STT_FUNC, 0x400},
    {"epsilon", DL_STB_GLOBAL, DL_STT_FUNC, 0x500}, {"zeta", DL_STB_GLOBAL, DL_STT_NOTYPE, 0x600},
    {"eta", DL_STB_GLOBAL, DL_STT_COMMON, 0x700},  {"theta", DL_STB_GLOBAL, DL_STT_FUNC, 0x800},
};

TEST_P(LdsoLookup, EveryNameOfATableIsFoundWithItsAddress) {
  // One bucket forces all eight names into a single chain; with 17, at least nine buckets stay
  // empty.
  for (uint32_t nbuckets : {1u, 2u, 3u, 17u}) {
    SCOPED_TRACE(nbuckets);
    Module_image img(kind(), many_names, 0x10000, nbuckets);
    Scope sc({img.module()});
    for (auto &s : many_names) {
      dl_sym_ref ref{};
      EXPECT_EQ(_dl_find_hash(s.name.c_str(), &sc.scope, nullptr, 0, &ref),
                reinterpret_cast<char *>(0x10000 + s.value))
          << s.name;
      EXPECT_EQ(ref.sym, img.sym(s.name));
      EXPECT_EQ(ref.module, img.module());
    }
    // Absent names walk to the end of their chain and stop.
    for (const char *absent : {"", "alph", "alphaa", "Alpha", "iota", "kappa", "lambda"})
      EXPECT_EQ(_dl_find_hash(absent, &sc.scope, nullptr, 0, nullptr), nullptr) << absent;
  }
}

struct Rule_case {
  const char *what;
  Sym sym;
  unsigned type_class;
  bool found;
};

TEST_P(LdsoLookup, CandidateAcceptance) {
  // An undefined symbol with a nonzero value is how an ELF executable publishes its PLT entry as a
  // function's address. Data references may use it, so that function pointers compare equal, but a
  // jump slot must not, as it would lead back to the PLT.
  const Rule_case cases[] = {
      {"global function", {"f", DL_STB_GLOBAL, DL_STT_FUNC, 0x10}, 0, true},
      {"object", {"f", DL_STB_GLOBAL, DL_STT_OBJECT, 0x10}, 0, true},
      {"no type", {"f", DL_STB_GLOBAL, DL_STT_NOTYPE, 0x10}, 0, true},
      {"common", {"f", DL_STB_GLOBAL, DL_STT_COMMON, 0x10}, 0, true},
      {"section", {"f", DL_STB_GLOBAL, DL_STT_SECTION, 0x10}, 0, false},
      {"file", {"f", DL_STB_GLOBAL, DL_STT_FILE, 0x10}, 0, false},
      {"indirect function", {"f", DL_STB_GLOBAL, DL_STT_GNU_IFUNC, 0x10}, 0, false},
      {"indirect function, jump slot", {"f", DL_STB_GLOBAL, DL_STT_GNU_IFUNC, 0x10}, 1, false},
      {"zero value is an undefined reference", {"f", DL_STB_GLOBAL, DL_STT_FUNC, 0}, 0, false},
      {"zero-value object", {"f", DL_STB_GLOBAL, DL_STT_OBJECT, 0}, 0, false},
      {"undefined with PLT address, data", {"f", DL_STB_GLOBAL, DL_STT_FUNC, 0x10, 0}, 0, true},
      {"undefined with PLT address, jump slot",
       {"f", DL_STB_GLOBAL, DL_STT_FUNC, 0x10, 0}, DL_CLASS_JMP_SLOT, false},
      {"defined, jump slot", {"f", DL_STB_GLOBAL, DL_STT_FUNC, 0x10}, DL_CLASS_JMP_SLOT, true},
      {"weak", {"f", DL_STB_WEAK, DL_STT_FUNC, 0x10}, 0, true},
      {"unique", {"f", DL_STB_GNU_UNIQUE, DL_STT_OBJECT, 0x10}, 0, true},
      {"local", {"f", DL_STB_LOCAL, DL_STT_FUNC, 0x10}, 0, false},
      {"hidden visibility is not a lookup rule",
       {"f", DL_STB_GLOBAL, DL_STT_FUNC, 0x10, 1, DL_STV_HIDDEN}, 0, true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Module_image img(kind(), {c.sym, {"other", DL_STB_GLOBAL, DL_STT_FUNC, 0x20}});
    Scope sc({img.module()});
    dl_sym_ref ref{};
    char *addr = _dl_find_hash("f", &sc.scope, nullptr, c.type_class, &ref);
    if (c.found) {
      EXPECT_EQ(addr, reinterpret_cast<char *>(0x10000 + c.sym.value));
      EXPECT_EQ(ref.sym, img.sym("f"));
    } else {
      EXPECT_EQ(addr, nullptr);
      // A rejected candidate must not leave its symbol in the record either.
      EXPECT_EQ(ref.sym, nullptr);
    }
  }
}

TEST_P(LdsoLookup, ThreadLocalSymbolsYieldTheirOffset) {
  Module_image img(kind(), {{"tls_zero", DL_STB_GLOBAL, DL_STT_TLS, 0},
                            {"tls_eight", DL_STB_GLOBAL, DL_STT_TLS, 8}});
  Scope sc({img.module()});
  dl_sym_ref ref{};
  // For a thread-local symbol the result is the bare offset, without load_base. Offset 0 therefore
  // looks like a failed lookup, and only ref.sym tells the two apart.
  EXPECT_EQ(_dl_find_hash("tls_zero", &sc.scope, nullptr, 0, &ref), nullptr);
  EXPECT_EQ(ref.sym, img.sym("tls_zero"));  // found, at offset 0
  EXPECT_EQ(ref.module, img.module());
  // The record is read as well as written by a lookup, see ProtectedReferenceBindsToTheRequester,
  // so it is cleared before being used again.
  ref = {};
  EXPECT_EQ(_dl_find_hash("tls_eight", &sc.scope, nullptr, 0, &ref), reinterpret_cast<char *>(8));
  EXPECT_EQ(ref.module, img.module());
}

TEST_P(LdsoLookup, ThreadLocalWithoutResultRecordIsFatal) {
  Module_image img(kind(), {{"tls", DL_STB_GLOBAL, DL_STT_TLS, 8}});
  Scope sc({img.module()});
  _dl_debug_file = 7;
  EXPECT_THROW(_dl_find_hash("tls", &sc.scope, nullptr, 0, nullptr), Dl_halted);
  EXPECT_EQ(fake_sys.output(7), "_dl_find_hash:365: assert(sym_ref != NULL)\n");
}

struct Order_case {
  const char *what;
  std::vector<Sym> first, second;
  int winner;  // 0 first module, 1 second, -1 none
};

TEST_P(LdsoLookup, ScopeOrderAndBinding) {
  const Order_case cases[] = {
      {"weak before global wins", {{"s", DL_STB_WEAK, DL_STT_FUNC, 0x10}},
       {{"s", DL_STB_GLOBAL, DL_STT_FUNC, 0x20}}, 0},
      {"global before weak wins", {{"s", DL_STB_GLOBAL, DL_STT_FUNC, 0x10}},
       {{"s", DL_STB_WEAK, DL_STT_FUNC, 0x20}}, 0},
      {"local does not hide a later global", {{"s", DL_STB_LOCAL, DL_STT_FUNC, 0x10}},
       {{"s", DL_STB_GLOBAL, DL_STT_FUNC, 0x20}}, 1},
      {"undefined entry does not hide", {{"s", DL_STB_GLOBAL, DL_STT_FUNC, 0}},
       {{"s", DL_STB_GLOBAL, DL_STT_FUNC, 0x20}}, 1},
      {"indirect function does not hide", {{"s", DL_STB_GLOBAL, DL_STT_GNU_IFUNC, 0x10}},
       {{"s", DL_STB_GLOBAL, DL_STT_FUNC, 0x20}}, 1},
      {"only locals", {{"s", DL_STB_LOCAL, DL_STT_FUNC, 0x10}},
       {{"s", DL_STB_LOCAL, DL_STT_FUNC, 0x20}}, -1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The bases differ so that the address alone shows which module answered: 0x100010 comes from
    // a, 0x200020 from b.
    Module_image a(kind(), c.first, 0x100000), b(kind(), c.second, 0x200000);
    Scope sc({a.module(), b.module()});
    dl_sym_ref ref{};
    char *addr = _dl_find_hash("s", &sc.scope, nullptr, 0, &ref);
    if (c.winner < 0) {
      EXPECT_EQ(addr, nullptr);
      continue;
    }
    Module_image &w = c.winner == 0 ? a : b;
    EXPECT_EQ(ref.module, w.module());
    EXPECT_EQ(addr, reinterpret_cast<char *>(w.module()->load_base + w.sym("s")->st_value));
  }
}

TEST_P(LdsoLookup, UnusualBindingEndsTheSearchWithoutAnAddress) {
  // Binding 3 is neither local nor one that yields an address: the search stops there.
  Module_image a(kind(), {{"s", 3, DL_STT_FUNC, 0x10}}), b(kind(), {{"s", 1, DL_STT_FUNC, 0x20}});
  Scope sc({a.module(), b.module()});
  dl_sym_ref ref{};
  // The address is null, yet the record names the first module, which shows that the search ended
  // there and never reached the usable symbol in the second.
  EXPECT_EQ(_dl_find_hash("s", &sc.scope, nullptr, 0, &ref), nullptr);
  EXPECT_EQ(ref.module, a.module());
}

TEST_P(LdsoLookup, ModuleFilters) {
  Module_image prog(kind(), {{"s", DL_STB_GLOBAL, DL_STT_OBJECT, 0x10}}, 0x100000);
  Module_image lib(kind(), {{"s", DL_STB_GLOBAL, DL_STT_OBJECT, 0x20}}, 0x200000);
  prog.module()->kind = DL_KIND_PROGRAM;
  Scope sc({prog.module(), lib.module()});
  char *in_prog = reinterpret_cast<char *>(0x100010), *in_lib = reinterpret_cast<char *>(0x200020);

  EXPECT_EQ(_dl_find_hash("s", &sc.scope, nullptr, 0, nullptr), in_prog);
  // A copy relocation never finds the program's own symbol.
  EXPECT_EQ(_dl_find_hash("s", &sc.scope, nullptr, DL_CLASS_COPY, nullptr), in_lib);

  // Without the global bit a module serves only itself, or a lookup without requester.
  prog.module()->open_flags = 0;
  EXPECT_EQ(_dl_find_hash("s", &sc.scope, nullptr, 0, nullptr), in_prog);
  EXPECT_EQ(_dl_find_hash("s", &sc.scope, prog.module(), 0, nullptr), in_prog);
  // The program is now passed over because it is neither global nor the requester, so the
  // library's definition is found although it comes later in the scope.
  EXPECT_EQ(_dl_find_hash("s", &sc.scope, lib.module(), 0, nullptr), in_lib);

  // An empty table is skipped.
  prog.module()->open_flags = DL_OPEN_GLOBAL;
  // The global bit is set again, so the zero bucket count is the only thing that can rule the
  // program out.
  prog.module()->bucket_count = 0;
  EXPECT_EQ(_dl_find_hash("s", &sc.scope, nullptr, 0, nullptr), in_lib);
}

TEST_P(LdsoLookup, LaterScopesOfAChainAreSearched) {
  Module_image a(kind(), {{"x", DL_STB_GLOBAL, DL_STT_FUNC, 0x10}}, 0x100000);
  Module_image b(kind(), {{"y", DL_STB_GLOBAL, DL_STT_FUNC, 0x20}}, 0x200000);
  Scope first({a.module()}), second({b.module()});
  first.scope.next = &second.scope;
  EXPECT_EQ(_dl_find_hash("y", &first.scope, nullptr, 0, nullptr), reinterpret_cast<char *>(0x200020));
  EXPECT_EQ(_dl_find_hash("z", &first.scope, nullptr, 0, nullptr), nullptr);
}

TEST_P(LdsoLookup, ProtectedReferenceBindsToTheRequester) {
  Module_image self(kind(), {{"p", DL_STB_GLOBAL, DL_STT_OBJECT, 0x40, 1, DL_STV_PROTECTED}},
                    0x300000);
  Module_image other(kind(), {{"p", DL_STB_GLOBAL, DL_STT_OBJECT, 0x10}}, 0x100000);
  Scope sc({other.module(), self.module()});
  // On entry the record carries the referring symbol, whose visibility decides the search. By
  // scope order alone the other module would win with 0x100010.
  dl_sym_ref ref{self.sym("p"), nullptr};
  EXPECT_EQ(_dl_find_hash("p", &sc.scope, self.module(), 0, &ref), reinterpret_cast<char *>(0x300040));
  EXPECT_EQ(ref.module, self.module());
  EXPECT_EQ(ref.sym, self.sym("p"));
  // A default-visibility reference searches the scope as usual.
  Module_image plain(kind(), {{"p", DL_STB_GLOBAL, DL_STT_OBJECT, 0x40}}, 0x300000);
  ref = {plain.sym("p"), nullptr};
  EXPECT_EQ(_dl_find_hash("p", &sc.scope, plain.module(), 0, &ref), reinterpret_cast<char *>(0x100010));
  EXPECT_EQ(ref.module, other.module());
}

INSTANTIATE_TEST_SUITE_P(BothTables, LdsoLookup, ::testing::Values(Table::gnu, Table::sysv),
                         [](const auto &info) {
                           // The text becomes the last part of each test's name, where googletest
                           // accepts only distinct names without special characters.
                           return std::string(info.param == Table::gnu ? "Gnu" : "Sysv");
                         });

class LdsoGnuLookup : public ::testing::Test {
 protected:
  void SetUp() override { fake_sys.install(); }
  void TearDown() override { fake_sys.uninstall(); }
};

TEST_F(LdsoGnuLookup, BloomFilterRejectsBeforeTheBuckets) {
  Module_image img(Table::gnu, many_names, 0x10000, 3, 4, 9);
  Scope sc({img.module()});
  ASSERT_NE(_dl_find_hash("gamma", &sc.scope, nullptr, 0, nullptr), nullptr);
  uint32_t h = _dl_gnu_hash("gamma");
  // The word index and the shift of 9 below repeat the arguments given to Module_image (four
  // words, shift 9) and have to change with them.
  uint64_t &word = img.bloom()[(h >> 6) & 3];
  const uint64_t saved = word;
  // Either of the two bits missing rejects the name, even though the buckets hold it.
  for (unsigned bit : {h % 64, (h >> 9) % 64}) {
    // Starting from saved each time leaves exactly one bit missing per round.
    word = saved & ~(1ull << bit);
    EXPECT_EQ(_dl_find_hash("gamma", &sc.scope, nullptr, 0, nullptr), nullptr) << bit;
  }
  word = saved;
  EXPECT_NE(_dl_find_hash("gamma", &sc.scope, nullptr, 0, nullptr), nullptr);
}

TEST_F(LdsoGnuLookup, ChainWordsCompareAllBitsButTheLowest) {
  Module_image img(Table::gnu, {{"alpha", DL_STB_GLOBAL, DL_STT_FUNC, 0x100}}, 0x10000, 1, 1, 6);
  Scope sc({img.module()});
  // Saturate the bloom filter so only the chain decides.
  img.bloom()[0] = ~0ull;
  // In a GNU table elf_buckets is the chain, indexed by symbol number, so chain[1] is the word for
  // "alpha". The cast is allowed because the storage behind it is a non-const vector.
  auto *chain = const_cast<uint32_t *>(img.module()->elf_buckets);
  uint32_t h = _dl_gnu_hash("alpha");
  chain[1] = h | 1;  // the stored low bit is the end marker, not part of the hash
  EXPECT_NE(_dl_find_hash("alpha", &sc.scope, nullptr, 0, nullptr), nullptr);
  // Bit 1 is the lowest bit that counts in the comparison. The end mark stays set so that the walk
  // still stops at this word.
  chain[1] = (h ^ 2) | 1;
  EXPECT_EQ(_dl_find_hash("alpha", &sc.scope, nullptr, 0, nullptr), nullptr);
}

TEST_F(LdsoGnuLookup, EmptyBucketIsSkipped) {
  // With many buckets most are empty; names hashing there are rejected without a walk.
  Module_image img(Table::gnu, {{"alpha", DL_STB_GLOBAL, DL_STT_FUNC, 0x100}}, 0x10000, 64, 1, 6);
  img.bloom()[0] = ~0ull;
  Scope sc({img.module()});
  int probed = 0;
  for (const char *n : {"b", "c", "d", "e", "f", "g", "h", "i"}) {
    // A name sharing the bucket of "alpha" would walk its chain. One-letter names hash to 177573
    // plus their character code, which puts these eight in buckets 7 to 14, so at most one is
    // skipped.
    if (_dl_gnu_hash(n) % 64 == _dl_gnu_hash("alpha") % 64) continue;
    ++probed;
    EXPECT_EQ(_dl_find_hash(n, &sc.scope, nullptr, 0, nullptr), nullptr) << n;
  }
  EXPECT_GT(probed, 0);
}

TEST_F(LdsoGnuLookup, SysvTableWithoutBucketsIsFatal) {
  Module_image img(Table::sysv, many_names);
  // bucket_count stays at 3, otherwise the module would be passed over as empty before the
  // assertion is reached.
  img.module()->elf_buckets = nullptr;
  Scope sc({img.module()});
  EXPECT_THROW(_dl_find_hash("alpha", &sc.scope, nullptr, 0, nullptr), Dl_halted);
  EXPECT_EQ(fake_sys.output(2), "_dl_lookup_sysv_hash:266: assert(tpnt->elf_buckets != NULL)\n");
}

TEST_F(LdsoGnuLookup, MixedScopeUsesEachModulesOwnTable) {
  Module_image a(Table::sysv, {{"x", DL_STB_GLOBAL, DL_STT_FUNC, 0x10}}, 0x100000);
  Module_image b(Table::gnu, {{"y", DL_STB_GLOBAL, DL_STT_FUNC, 0x20}}, 0x200000);
  Module_image c(Table::sysv, {{"y", DL_STB_GLOBAL, DL_STT_FUNC, 0x30}}, 0x300000);
  // The first module lacks "y", so the search has to go on, and the two orders let each format
  // supply the answer once.
  Scope sc({a.module(), c.module(), b.module()});
  EXPECT_EQ(_dl_find_hash("y", &sc.scope, nullptr, 0, nullptr), reinterpret_cast<char *>(0x300030));
  Scope sc2({a.module(), b.module(), c.module()});
  EXPECT_EQ(_dl_find_hash("y", &sc2.scope, nullptr, 0, nullptr), reinterpret_cast<char *>(0x200020));
}

bool is_prime(uint64_t n) {
  if (n < 2) return false;
  // Trying divisors up to the square root is enough. For n below 2^32 that means d up to 65535,
  // and d * d stays far within 64 bits.
  for (uint64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

TEST(LdsoPrime, GivenValues) {
  EXPECT_EQ(_dl_higher_prime_number(0), 7u);
  // The result is the smallest table entry that is not below the argument, not the next prime: 8
  // gives 13, although 11 is prime.
  EXPECT_EQ(_dl_higher_prime_number(8), 13u);
  EXPECT_EQ(_dl_higher_prime_number(65521), 65521u);
  EXPECT_EQ(_dl_higher_prime_number(65522), 131071u);
}

TEST(LdsoPrime, TableIsTheLargestPrimeBelowEachPowerOfTwo) {
  uint64_t previous = 0;
  for (unsigned k = 3; k <= 32; ++k) {
    // Searches downwards from 2^k - 1: for k = 3 that is 7 itself, for k = 4 it passes 15 and 14
    // and stops at 13.
    uint64_t p = (1ull << k) - 1;
    while (!is_prime(p)) --p;
    SCOPED_TRACE(k);
    // The entry itself, the values just above the previous entry, and just below.
    EXPECT_EQ(_dl_higher_prime_number(p), p);
    EXPECT_EQ(_dl_higher_prime_number(p - 1), p);
    // In the first round previous is 0, so this asks for 1 and expects 7.
    EXPECT_EQ(_dl_higher_prime_number(previous + 1), p);
    // The entry for k = 32 has no successor; the check after the loop covers what lies above it.
    if (k < 32) {
      uint64_t q = (1ull << (k + 1)) - 1;
      while (!is_prime(q)) --q;
      EXPECT_EQ(_dl_higher_prime_number(p + 1), q);
    }
    previous = p;
  }
  // Beyond the table the largest entry is all there is.
  EXPECT_EQ(_dl_higher_prime_number(4294967292ul), 4294967291u);
}

}  // namespace
