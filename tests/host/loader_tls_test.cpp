// The real loader's thread-local storage (layout, every access model, lazy descriptors,
// misaligned and empty TLS segments) and the state a program finds at its entry.
#include <gtest/gtest.h>
#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "sim_fixture.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kLibRom = Vqtest::ld_lib_rom;
using Vqtest::run;
Vqsim::Options ld_guest(std::string program, std::vector<std::string> env = {}) {
  return Vqtest::loader_guest(std::move(program), std::move(env));
}

std::vector<char> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Elf64_Phdr> phdrs(const std::vector<char>& image) {
  Elf64_Ehdr eh;
  std::memcpy(&eh, image.data(), sizeof eh);
  std::vector<Elf64_Phdr> out(eh.e_phnum);
  std::memcpy(out.data(), image.data() + eh.e_phoff, eh.e_phnum * sizeof(Elf64_Phdr));
  return out;
}

const Elf64_Phdr* find_phdr(const std::vector<Elf64_Phdr>& ph, Elf64_Word type) {
  for (const auto& p : ph)
    if (p.p_type == type) return &p;
  return nullptr;
}

int phdr_index(const std::vector<Elf64_Phdr>& ph, Elf64_Word type) {
  for (size_t i = 0; i < ph.size(); ++i)
    if (ph[i].p_type == type) return static_cast<int>(i);
  return -1;
}

// A rom directory of patched copies, searched before the build's; removed at the end.
class PatchedRom {
 public:
  explicit PatchedRom(const std::string& tag)
      : dir_(fs::temp_directory_path() / ("vq-ldtls-" + tag + "-" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tests/ld");
  }
  ~PatchedRom() { fs::remove_all(dir_); }
  std::string path() const { return dir_.string(); }

  // Copies `from` (a build output) to `rel` under this directory, with its GNU_STACK header
  // turned into a PT_TLS of size 0 that lies ahead of its GNU_RELRO header; with `first`
  // it is moved to the front, ahead of every PT_LOAD and the PT_DYNAMIC.
  void empty_tls_copy(const std::string& from, const std::string& rel, bool first = false) {
    std::vector<char> image = read_file(from);
    ASSERT_FALSE(image.empty()) << from;
    auto ph = phdrs(image);
    int stack = phdr_index(ph, PT_GNU_STACK), relro = phdr_index(ph, PT_GNU_RELRO);
    ASSERT_GE(stack, 0) << from;
    ASSERT_GT(relro, stack) << from;
    ASSERT_EQ(find_phdr(ph, PT_TLS), nullptr) << from;
    ASSERT_EQ(ph[stack].p_memsz, 0u);
    ph[stack].p_type = PT_TLS;
    if (first) std::rotate(ph.begin(), ph.begin() + stack, ph.begin() + stack + 1);
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    std::memcpy(image.data() + eh.e_phoff, ph.data(), ph.size() * sizeof(Elf64_Phdr));
    std::ofstream(dir_ / rel, std::ios::binary).write(image.data(), image.size());
    fs::permissions(dir_ / rel, fs::perms::owner_all);
  }

 private:
  fs::path dir_;
};

// What the program reported to its parent at exit, or -1 if it never did.
long parent_exit(const Vqsim::Result& r) {
  auto p = Vqtest::to_kind(r, "parent");
  if (p.empty() || p.back().words.size() < 3) return -1;
  return static_cast<long>(p.back().words[2]);
}

// The program's block first at the TCB (16), the libraries' after it in load order; the
// descriptors of libtlsx_desc enter its trampoline until first used (also under immediate
// binding) and resolve to static offsets; the program's RELRO follows its PT_TLS and stays
// empty.
constexpr const char kModelsOutput[] =
    "tls rom/tests/ld/ld_tls_models modid=1 size=64 align=16 first=0 offset=16 image=4\n"
    "tls rom/libtlsx_desc.so modid=2 size=48 align=8 first=0 offset=80 image=8\n"
    "tls rom/libtlsx_gd.so modid=3 size=48 align=8 first=0 offset=128 image=4\n"
    "tls rom/libtlsx_ie.so modid=4 size=56 align=8 first=0 offset=176 image=4\n"
    "static used=232 size=1904 align=16 nelem=4 max=4 gen=1 dtv=ok\n"
    "before: desc_val=lazy (local)=lazy desc_zero=lazy prog_x=lazy ie_val=lazy gd_val=lazy\n"
    "prog_x: init=5 paths=4 rw=ok\n"
    "ie_val: init=11 paths=4 rw=ok\n"
    "gd_val: init=22 paths=3 rw=ok\n"
    "desc_val: init=33 paths=3 rw=ok\n"
    "desc_hidden: init=44 paths=1 rw=ok\n"
    "zero: prog=1 ie=1 gd=1 desc=1\n"
    "after: desc_val->desc_val (local)->desc_hidden desc_zero->desc_zero prog_x->prog_x "
    "ie_val->ie_val gd_val->gd_val\n"
    "relro rom/tests/ld/ld_tls_models size=0\n";

TEST(LoaderTls, EveryAccessModelSeesTheSameVariables) {
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{}, std::vector<std::string>{"LD_BIND_NOW=1"}}) {
    SCOPED_TRACE(env.empty() ? "lazy" : env[0]);
    auto r = run(ld_guest("tests/ld/ld_tls_models", env));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(parent_exit(r), 0);
    EXPECT_EQ(r.console, kModelsOutput);
  }
}

// libtlsx_align's PT_TLS starts 8 bytes past its 64-byte alignment. After the program's
// 4-byte block (ending at 20) it goes to 72 (72 mod 64 = 8, so `big` at block offset 56 is
// 64-aligned), and libtlsx_small fills the gap left below it, at 24.
TEST(LoaderTls, MisalignedSegmentKeepsItsVariablesAligned) {
  auto ph = phdrs(read_file(kLibRom + "/libtlsx_align.so"));
  const Elf64_Phdr* tls = find_phdr(ph, PT_TLS);
  ASSERT_NE(tls, nullptr);
  ASSERT_EQ(tls->p_align, 64u);
  ASSERT_EQ(tls->p_vaddr % tls->p_align, 8u) << "the fixture's segment is aligned after all";

  auto r = run(ld_guest("tests/ld/ld_tls_align"));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.console,
            "tls rom/tests/ld/ld_tls_align modid=1 size=4 align=4 first=0 offset=16 image=4\n"
            "tls rom/libtlsx_align.so modid=2 size=64 align=64 first=8 offset=72 image=8\n"
            "tls rom/libtlsx_small.so modid=3 size=8 align=8 first=0 offset=24 image=8\n"
            "static used=136 size=1808 align=64 nelem=3 max=3 gen=1 dtv=ok\n"
            "tp%64=0 small%64=8 big%64=0 small=7 big0=0 small_v=66 prog_v=3\n");
}

// Empty PT_TLS headers (GNU_STACK turned into one): no module index, no generation step. The
// program's header walk stops there, so its GNU_RELRO behind it is lost; a library's scans go
// on, so with the empty header first it still gets its segments, dynamic section and RELRO.
TEST(LoaderTls, EmptyTlsHeaderGivesNoModuleIndex) {
  struct Case {
    const char* name;
    const char* program;
    bool patch_program, patch_library;
    const char* output;
  };
  const Case cases[] = {
      {"unpatched", "ld_tls_empty", false, false,
       "rom/tests/ld/ld_tls_empty modid=0 relro=yes\n"
       "rom/libtlsx_none.so modid=0 relro=yes\n"
       "rom/libloader.so modid=0 relro=yes\n"
       "max=0 gen=0 none=9\n"},
      {"program", "ld_tls_empty", true, false,
       "rom/tests/ld/ld_tls_empty modid=0 relro=no\n"
       "rom/libtlsx_none.so modid=0 relro=yes\n"
       "rom/libloader.so modid=0 relro=yes\n"
       "max=0 gen=0 none=9\n"},
      {"program and library", "ld_tls_empty", true, true,
       "rom/tests/ld/ld_tls_empty modid=0 relro=no\n"
       "rom/libtlsx_none.so modid=0 relro=yes\n"
       "rom/libloader.so modid=0 relro=yes\n"
       "max=0 gen=0 none=9\n"},
      {"with a TLS library", "ld_tls_empty_lib", true, true,
       "rom/tests/ld/ld_tls_empty_lib modid=0 relro=no\n"
       "rom/libtlsx_none.so modid=0 relro=yes\n"
       "rom/libtlsx_small.so modid=1 relro=yes\n"
       "rom/libloader.so modid=0 relro=yes\n"
       "max=1 gen=1 none=9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatchedRom rom("empty");
    const std::string program = std::string("tests/ld/") + c.program;
    if (c.patch_program) rom.empty_tls_copy(VQ_ROM "/" + program, program);
    if (c.patch_library) rom.empty_tls_copy(kLibRom + "/libtlsx_none.so", "libtlsx_none.so", true);
    Vqsim::Options o = ld_guest(program);
    o.rom_dirs.insert(o.rom_dirs.begin(), rom.path());
    auto r = run(std::move(o));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, c.output);
  }
}

TEST(LoaderEdge, LoaderRunAsTheProgramStops) {
  auto r = run(ld_guest("libloader.so"));
  EXPECT_EQ(r.exit_status, 208);  // the loader stopped
  EXPECT_EQ(r.console, "Standalone execution is not enabled\n");
  EXPECT_EQ(parent_exit(r), -1);
}

// Registers and stack at the program's entry, the auxiliary table as the program sees it,
// and the start-up globals. vqrun passes AT_PHDR..AT_ENTRY, the four ids and AT_HWCAP.
TEST(LoaderEdge, ProgramEntryStateAndStartupGlobals) {
  struct Case {
    std::array<std::int64_t, 4> ids;
    const char* ids_line;
  };
  const Case cases[] = {
      {{5, 5, 7, 7}, "ids 5 5 7 7\n"},
      {{0, 1, 2, 3}, "ids 0 1 2 3\n"},  // secure mode changes none of this
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids_line);
    Vqsim::Options o = ld_guest("tests/ld/ld_edge_start");
    o.args = {"one", "two"};
    o.ids = c.ids;
    auto r = run(std::move(o));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, std::string("x0=_dl_fini ok\n"
                                     "x1=argc ok (3)\n"
                                     "x2=argv ok\n"
                                     "x3=envp ok\n"
                                     "sp=argc ok\n"
                                     "auxvt present: 0 3 4 5 6 7 8 9 11 12 13 14 16\n"
                                     "auxvt values ok, entry 0 type 0\n") +
                             c.ids_line +
                             "AT_ENTRY ok AT_PHDR ok\n"
                             "_dl_auxv_start ok\n"
                             "orvel_global_env ok\n"
                             "_dl_progname ok (rom/tests/ld/ld_edge_start)\n"
                             "_dl_ldsopath \"rom\"\n"
                             "__stack_chk_guard ok\n"
                             "r_debug version=1 state=0 map ok brk ok ldbase ok DT_DEBUG ok\n"
                             "relro rom/tests/ld/ld_edge_start size=non-zero\n");
  }
}

// The RELRO ranges protected after relocation, from the loader's debug lines: one per module
// with a RELRO header that the header walk reached, page-aligned, spanning the pages that
// the header covers entirely. The TLS program's RELRO header follows its PT_TLS: no line.
TEST(LoaderEdge, RelroRangesOfEveryModuleAreProtected) {
  struct Case {
    const char* program;
    std::vector<std::pair<std::string, std::string>> modules;  // name, file
  };
  const std::string rom = VQ_ROM;
  const Case cases[] = {
      {"ld_tls_models",
       {{"rom/libtlsx_desc.so", kLibRom + "/libtlsx_desc.so"},
        {"rom/libtlsx_gd.so", kLibRom + "/libtlsx_gd.so"},
        {"rom/libtlsx_ie.so", kLibRom + "/libtlsx_ie.so"},
        {"rom/libloader.so", rom + "/libloader.so"}}},
      {"ld_edge_start",
       {{"rom/tests/ld/ld_edge_start", rom + "/tests/ld/ld_edge_start"},
        {"rom/libloader.so", rom + "/libloader.so"}}},
  };
  const std::regex line(R"(_dl_protect_relro:124: RELRO protecting (\S+):  start:0x([0-9a-f]+), end:0x([0-9a-f]+)\n)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    auto r = run(ld_guest(std::string("tests/ld/") + c.program, {"LD_DEBUG=all"}));
    EXPECT_EQ(r.exit_status, 0);
    std::vector<std::string> names;
    size_t k = 0;
    for (auto it = std::sregex_iterator(r.console.begin(), r.console.end(), line);
         it != std::sregex_iterator(); ++it, ++k) {
      names.push_back((*it)[1]);
      if (k >= c.modules.size() || (*it)[1] != c.modules[k].first) continue;
      const uint64_t start = std::stoull((*it)[2], nullptr, 16);
      const uint64_t end = std::stoull((*it)[3], nullptr, 16);
      const Elf64_Phdr* relro = find_phdr(phdrs(read_file(c.modules[k].second)), PT_GNU_RELRO);
      ASSERT_NE(relro, nullptr) << c.modules[k].second;
      EXPECT_EQ(start % 4096, 0u) << names.back();
      EXPECT_EQ(end - start,
                (relro->p_vaddr + relro->p_memsz) / 4096 * 4096 - relro->p_vaddr / 4096 * 4096)
          << names.back();
    }
    std::vector<std::string> expected;
    for (const auto& m : c.modules) expected.push_back(m.first);
    EXPECT_EQ(names, expected);
  }
}

}  // namespace
