// The real loader relocating fixture programs and libraries: symbol resolution, the
// compact relative table, text relocations, lazy and immediate binding, initialiser order,
// LD_DEBUG, secure mode, and the loader heap and formatter as the program sees them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>

#include "guest_steps.hpp"
#include "sim_fixture.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kLibRom = Vqtest::ld_lib_rom;

Vqsim::Options ld_guest(std::string program, std::vector<std::string> env = {}) {
  return Vqtest::loader_guest("tests/ld/" + std::move(program), std::move(env));
}

using Vqtest::run;

std::vector<std::string> lines_of(std::string const& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A line starts with a match of `re` (debug output runs on into the next text without a
// line feed).
bool has_line(std::string const& text, std::string const& re) {
  std::regex r("^(?:" + re + ")");
  for (auto const& l : lines_of(text))
    if (std::regex_search(l, r)) return true;
  return false;
}

// `parts` occur in `text` in this order.
bool in_order(std::string const& text, std::vector<std::string> const& parts) {
  std::size_t at = 0;
  for (auto const& p : parts) {
    at = text.find(p, at);
    if (at == std::string::npos) return false;
    at += p.size();
  }
  return true;
}

// --- A fixture library as bytes, with just enough ELF64 reading to patch it. ---

struct Elf_file {
  std::vector<char> bytes;

  explicit Elf_file(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  template <class T> T get(std::size_t off) const {
    T v;
    std::memcpy(&v, bytes.data() + off, sizeof v);
    return v;
  }
  template <class T> void put(std::size_t off, T v) { std::memcpy(bytes.data() + off, &v, sizeof v); }

  struct Section {
    std::uint32_t type, link;
    std::uint64_t offset, size;
  };
  Section section(unsigned i) const {
    std::size_t sh = get<std::uint64_t>(0x28) + std::size_t(i) * get<std::uint16_t>(0x3a);
    return {get<std::uint32_t>(sh + 4), get<std::uint32_t>(sh + 0x28), get<std::uint64_t>(sh + 0x18),
            get<std::uint64_t>(sh + 0x20)};
  }
  unsigned sections() const { return get<std::uint16_t>(0x3c); }

  // File offset of the dynamic symbol named `name`, or 0.
  std::size_t dynsym(std::string const& name) const {
    for (unsigned i = 0; i < sections(); ++i) {
      Section s = section(i);
      if (s.type != 11) continue;  // SHT_DYNSYM
      Section str = section(s.link);
      for (std::size_t e = s.offset; e < s.offset + s.size; e += 24)
        if (name == bytes.data() + str.offset + get<std::uint32_t>(e)) return e;
    }
    return 0;
  }
  bool has_dynamic_tag(std::int64_t tag) const {
    for (unsigned i = 0; i < sections(); ++i) {
      Section s = section(i);
      if (s.type != 6) continue;  // SHT_DYNAMIC
      for (std::size_t e = s.offset; e < s.offset + s.size; e += 16)
        if (get<std::int64_t>(e) == tag) return true;
    }
    return false;
  }
  void write(fs::path const& to) const {
    std::ofstream out(to, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
};

// A private rom directory served before the build's, holding patched libraries.
struct Patched_rom {
  fs::path dir;
  Patched_rom() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir = fs::temp_directory_path() / ("loader_reloc_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Patched_rom() { fs::remove_all(dir); }
  void add(std::string const& lib, std::function<void(Elf_file&)> patch) {
    Elf_file f(kLibRom + "/" + lib);
    patch(f);
    f.write(dir / lib);
  }
};

// --- Symbol resolution ---

struct Sym_case {
  const char* name;
  const char* lib;     // library whose symbol is patched, or null
  const char* symbol;
  int binding;         // new binding, or -1
  int visibility;      // new visibility, or -1
  const char* local_line;
  const char* protected_line;
};

std::ostream& operator<<(std::ostream& o, Sym_case const& c) { return o << c.name; }

class LoaderRelocSymbols : public ::testing::TestWithParam<Sym_case> {};

TEST_P(LoaderRelocSymbols, ProgramSeesTheDefinitionsTheLookupRulesPick) {
  Sym_case const& c = GetParam();
  Patched_rom rom;
  Vqsim::Options o = ld_guest("ld_reloc_sym");
  if (c.lib) {
    rom.add(c.lib, [&](Elf_file& f) {
      std::size_t s = f.dynsym(c.symbol);
      ASSERT_NE(s, 0u) << c.symbol;
      auto info = f.get<std::uint8_t>(s + 4);
      auto other = f.get<std::uint8_t>(s + 5);
      if (c.binding >= 0) f.put<std::uint8_t>(s + 4, std::uint8_t(c.binding << 4 | (info & 0xf)));
      if (c.visibility >= 0) f.put<std::uint8_t>(s + 5, std::uint8_t((other & ~3) | c.visibility));
    });
    o.rom_dirs.insert(o.rom_dirs.begin(), rom.dir.string());
  }
  auto r = run(o);
  EXPECT_EQ(r.exit_status, 0) << r.console;
  // ptr=10 (hex): a weak undefined reference stores its addend, 16 for &rl_nowhere_arr[4].
  EXPECT_EQ(r.console, std::string("weak-first: A\n") + c.local_line +
                           "weak-undef: fn=0 ptr=10\n" + c.protected_line +
                           "copy: 11 22 33 44\n"
                           "copy-seen-by-library: 99\n"
                           "call: 7 slot-is-definition: 1\n"
                           "data-ref-is-program-plt: 1 plt-is-not-definition: 1\n");
}

// Unpatched, the first library's global rl_pick_local wins and the program's rl_prot
// preempts the library's own. Made local, the definition is passed over; made protected,
// the library's reference binds to itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderRelocSymbols,
    ::testing::Values(
        Sym_case{"as_linked", nullptr, nullptr, -1, -1, "local-passed-over: A\n", "protected: P\n"},
        Sym_case{"earlier_definition_local", "libreloc_sa.so", "rl_pick_local", 0, -1,
                 "local-passed-over: B\n", "protected: P\n"},
        Sym_case{"library_definition_protected", "libreloc_sp.so", "rl_prot", -1, 3,
                 "local-passed-over: A\n", "protected: L\n"}),
    [](auto const& i) { return std::string(i.param.name); });

// --- RELR and text relocations ---

TEST(LoaderRelocTables, CompactRelativeTableRelocatesPointersAndLeavesPlainWords) {
  ASSERT_TRUE(Elf_file(kLibRom + "/libreloc_relr.so").has_dynamic_tag(36))
      << "the fixture library has no DT_RELR";
  auto r = run(ld_guest("ld_reloc_relr", {"LD_DEBUG=1"}));
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_TRUE(has_line(r.console, "relr bad: 0")) << r.console;
  EXPECT_TRUE(has_line(r.console, "_dl_fixup:1037: Relocating DT_RELR in rom/libreloc_relr\\.so: "
                                  "start:0x[0-9a-f]+, end:0x[0-9a-f]+"))
      << r.console;
}

// The file system refuses every mprotect that asks for write access and changes nothing,
// so the loader's request to open the text for its relocation has no effect: the store
// into the library's text faults inside the loader's relocation walk.
// The platform cannot add write access to a mapping, so the loader maps the text of a
// library with text relocations privately writable before relocating it.
TEST(LoaderRelocTables, TextRelocationInALibraryIsApplied) {
  auto r = run(ld_guest("ld_reloc_textrel"));
  EXPECT_EQ(r.exit_status, 0) << r.console << r.end.report;
  EXPECT_EQ(r.console, "textrel: 1234\n");
}

// --- Binding ---

struct Bind_case {
  const char* name;
  std::vector<std::string> env;
  std::array<std::int64_t, 4> ids;
  const char* env_lines;  // what the program prints of its environment
  const char* slots;
};

std::ostream& operator<<(std::ostream& o, Bind_case const& c) { return o << c.name; }

class LoaderRelocBinding : public ::testing::TestWithParam<Bind_case> {};

constexpr const char* kCalls =
    "args: -1 2 3 4 5 6 7 81985529216486895 1 6 11 12 17 22 27 -32\n"
    "big: 40 41 42 43\n";

TEST_P(LoaderRelocBinding, SlotsAreBoundWhenAskedAndCallsKeepTheirArguments) {
  Bind_case const& c = GetParam();
  Vqsim::Options o = ld_guest("ld_reloc_lazy", c.env);
  o.ids = c.ids;
  auto r = run(o);
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_EQ(r.console, std::string(c.env_lines) + c.slots + kCalls);
}

constexpr const char* kLazy =
    "before: program lazy, library lazy, bind-now library bound\n"
    "lazy_fn called\n"
    "after first call: 5 program bound\n"
    "library calls: 6 library bound\n";
constexpr const char* kNow =
    "before: program bound, library bound, bind-now library bound\n"
    "lazy_fn called\n"
    "after first call: 5 program bound\n"
    "library calls: 6 library bound\n";

// Secure mode removes the loader's variables (LD_TRACE_LOADED_OBJECTS among them, or the
// run would stop) and TMPDIR, and binds at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderRelocBinding,
    ::testing::Values(
        Bind_case{"lazy_by_default", {"TMPDIR=/t", "KEEP=1"}, {0, 0, 0, 0},
                  "env TMPDIR=/t\nenv KEEP=1\n", kLazy},
        Bind_case{"bind_now_empty_value", {"LD_BIND_NOW="}, {5, 5, 7, 7},
                  "env LD_BIND_NOW=\n", kNow},
        Bind_case{"secure_uid_differs",
                  {"LD_DEBUG=all", "TMPDIR=/t", "KEEP=1", "LD_PRELOAD=x", "LD_LIBRARY_PATH=y",
                   "LD_DEBUG_OUTPUT=z", "LD_TRACE_LOADED_OBJECTS=1", "LAST=2"},
                  {0, 1, 0, 0},
                  "env KEEP=1\nenv LAST=2\n", kNow},
        Bind_case{"secure_gid_differs", {"TMPDIR=/t"}, {3, 3, 0, 1}, "", kNow},
        Bind_case{"secure_uid_unknown", {"KEEP=1"}, {-1, -1, 0, 0},
                  "env KEEP=1\n", kNow},
        Bind_case{"equal_ids_keep_everything", {"TMPDIR=/t", "LD_PRELOAD=x"}, {4, 4, 4, 4},
                  "env TMPDIR=/t\nenv LD_PRELOAD=x\n", kLazy}),
    [](auto const& i) { return std::string(i.param.name); });

// The resolver runs at the first call: its debug line comes between the program's look at
// its slot and the called function's output.
TEST(LoaderRelocLazy, BindingsDebugLineAppearsAtTheFirstCall) {
  auto r = run(ld_guest("ld_reloc_lazy", {"LD_DEBUG=bindings"}));
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_TRUE(in_order(r.console, {"before: program lazy", "\nresolve function: rl_lazy_fn",
                                   "lazy_fn called\n", "after first call: 5 program bound"}))
      << r.console;
}

// --- Initialiser order ---

constexpr const char* kOrderRun =
    "init c3\ninit c2\ninit c4\ninit c1\nmain\nfini c1\nfini c4\nfini c2\nfini c3\n";

TEST(LoaderRelocInitOrder, DependenciesInitialiseFirstAndFinaliseLast) {
  auto r = run(ld_guest("ld_reloc_order"));
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_EQ(r.console, kOrderRun);
}

TEST(LoaderRelocInitOrder, DebugOutputShowsTheSwapsAndTheSortedList) {
  auto r = run(ld_guest("ld_reloc_order", {"LD_DEBUG=1"}));
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_TRUE(in_order(
      r.console,
      {"_dl_lib_deps_swap:347: Swap rom/libreloc_c3.so at 2 and rom/libreloc_c4.so at 3 in "
       "INIT/FINI list\n",
       "_dl_lib_deps_swap:347: Swap rom/libreloc_c2.so at 1 and rom/libreloc_c4.so at 2 in "
       "INIT/FINI list\n",
       "\nINIT/FINI order and dependencies:\n"
       "lib: rom/libreloc_c1.so has deps:\n\n"
       "lib: rom/libreloc_c4.so has deps:\n rom/libreloc_c2.so \n"
       "lib: rom/libreloc_c2.so has deps:\n rom/libreloc_c3.so \n"
       "lib: rom/libreloc_c3.so has deps:\n\n"
       "lib: rom/libloader.so has deps:\n\n"}))
      << r.console;
  // The debug lines go to the console too; the run itself is unchanged.
  std::string run_lines;
  for (auto const& l : lines_of(r.console))
    if (std::regex_match(l, std::regex("(init|fini) c[1-4]|main"))) run_lines += l + "\n";
  EXPECT_EQ(run_lines, kOrderRun);
}

// --- LD_DEBUG flags and output ---

struct Debug_case {
  const char* value;
  std::vector<std::string> present;  // line patterns that must occur
  std::vector<std::string> absent;   // line patterns that must not
};

std::ostream& operator<<(std::ostream& o, Debug_case const& c) { return o << c.value; }

class LoaderRelocDebug : public ::testing::TestWithParam<Debug_case> {};

const std::string kHex = "0x[0-9a-f]+";
const std::string kSymLine = "\tvalue=" + kHex + "\tsize=" + kHex + "\tinfo=" + kHex +
                             "\tother=" + kHex + "\tshndx=" + kHex;

TEST_P(LoaderRelocDebug, FlagsSelectTheLinesWritten) {
  Debug_case const& c = GetParam();
  auto r = run(ld_guest("ld_reloc_one", {std::string("LD_DEBUG=") + c.value}));
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_NE(r.console.find("one: 1\n"), std::string::npos) << r.console;
  EXPECT_TRUE(has_line(r.console, "_dl_fixup:1026: relocation processing: rom/libreloc_one\\.so"));
  for (auto const& p : c.present) EXPECT_TRUE(has_line(r.console, p)) << p << "\n" << r.console;
  for (auto const& p : c.absent) EXPECT_FALSE(has_line(r.console, p)) << p << "\n" << r.console;
}

// The program's undefined rl_one: value, size and section 0, a global function (0x12).
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderRelocDebug,
    ::testing::Values(
        Debug_case{"bindings",
                   {"resolve function: rl_one"},
                   {kSymLine, ".*patch.*", ".*offset=.*"}},
        Debug_case{"symbols",
                   {"rl_one", "\tvalue=0x0\tsize=0x0\tinfo=0x12\tother=0x0\tshndx=0x0", kSymLine},
                   {"resolve function: .*", ".*patch.*", ".*offset=.*"}},
        Debug_case{"all",
                   {"\tvalue=0x0\tsize=0x0\tinfo=0x12\tother=0x0\tshndx=0x0",
                    "\t0x402\toffset=" + kHex + "\taddend=0x0",
                    "\t0x101\toffset=" + kHex + "\taddend=0x0",
                    "\tpatch: " + kHex + " ==> " + kHex + " @ " + kHex + ".*",
                    "resolve function: rl_one\tpatch " + kHex + " ==> " + kHex + " @ " + kHex},
                   {}}),
    [](auto const& i) { return std::string(i.param.value); });

TEST(LoaderRelocDebugOutput, UnopenableFileFallsBackToTheConsole) {
  auto r = run(ld_guest("ld_reloc_one", {"LD_DEBUG=1", "LD_DEBUG_OUTPUT=rom/nodir/debug"}));
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_TRUE(in_order(r.console, {"can't open file: 'rom/nodir/debug.10'\n",
                                   "_dl_fixup:1026: relocation processing: rom/libreloc_one.so\n",
                                   "one: 1\n"}))
      << r.console;
}

TEST(LoaderRelocDebugOutput, TraceLoadedObjectsStopsTheLoader) {
  auto r = run(ld_guest("ld_reloc_one", {"LD_TRACE_LOADED_OBJECTS=1"}));
  EXPECT_EQ(r.exit_status, 208);  // the loader stopped
  EXPECT_EQ(r.console, "Use the ldd provided by uClibc\n");
}

// --- The loader heap and formatter, called by the program ---

TEST(LoaderRelocHeap, BumpAllocatorAndFormatterAsTheProgramSeesThem) {
  auto r = run(ld_guest("ld_reloc_heap"));
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_EQ(r.console,
            "large: page-aligned 1, next small on a fresh page 1\n"
            "steps: 8 8 8 8 16\n"
            "memalign: 64 1, 48 as 64 1, within one step 1, 1 1, page 1\n"
            "s: text|(null)\n"
            "d: 42 18446744073709551615 18446744073709551609\n"
            "ld: 18446744073709551614 1234567890123\n"
            "x: 0xff 0x1234abcdef0 0x0 0xffffffffffffffff\n"
            "p: 0xdeadbeef 0x0\n"
            "other: (null) (null) (null) (null)|\n"
            "no argument taken: (null) next\n"
            "fd 2\n"
            "utcb: 1\n"
            "utcb words changed: 0\n");
  // The 5000-byte block got an anonymous mapping of its own (two pages), the next small
  // one a fresh page: the last two region attaches before the program's first line.
  std::vector<std::uint64_t> attached;
  for (auto const& t : r.trace) {
    if (Vqtest::console_text(t).rfind("large:", 0) == 0) break;
    if (t.dest_kind == "rm" && t.words.size() > 2 && t.words[0] == 0) attached.push_back(t.words[2]);
  }
  ASSERT_GE(attached.size(), 2u);
  EXPECT_EQ(attached[attached.size() - 2], 0x2000u);
  EXPECT_EQ(attached.back(), 0x1000u);
}

}  // namespace
