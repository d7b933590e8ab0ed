// dlopen of damaged libraries: copies of rom/tests/dlopen/libdl_top.so (and of its
// dependency) with single fields changed, opened one after another by one program. Each
// open fails with the loader's text in dlerror, the program goes on, nothing of the copy
// stays loaded, listed or mapped, and the good library opens and works afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "guest_steps.hpp"
#include "patched_elf.hpp"
#include "sim_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using Vqtest::Elf;

const std::string kDir = "tests/dlopen/";
const std::string kProgram = "rom/tests/libc/dlopen_cases";

struct Case {
  const char* name;
  std::function<void(Elf&)> patch;
  std::string what;    // the loader's text for it
  bool opens = false;  // the damage is seen only by lookups in the library
};

// The first relocation that names a symbol: the one after the relative ones.
Elf64_Rela& first_symbolic(Elf& e) { return e.rela(unsigned(e.dyn(0x6ffffff9).d_un.d_val)); }

std::vector<Case> cases() {
  constexpr std::uint64_t far = 0x7ff00000;
  const std::string not_loaded = " / rom/tests/libc/dlopen_cases: can't load library '";
  return {
      // Found when the file is loaded.
      {"strsz_past_the_file", [](Elf& e) { e.dyn(DT_STRSZ).d_un.d_val = 0x100000; },
       "is damaged: string table outside the file data" + not_loaded},
      {"rela_outside", [](Elf& e) { e.dyn(DT_RELA).d_un.d_ptr = far; },
       "is damaged: RELA table outside the file data" + not_loaded},
      {"tls_align_all_ones",
       [](Elf& e) { e.first(PT_GNU_STACK) = {PT_TLS, PF_R, 0, 0, 0, 0, 8, ~0ull}; },
       "is damaged: TLS alignment not a small power of two" + not_loaded},
      {"gnu_bloom_count_zero", [](Elf& e) { e.gnu_hash()[2] = 0; },
       "is damaged: GNU hash bloom word count not a power of two" + not_loaded},
      // Segments past the end of the file: the loader's text for a mapping that failed.
      {"truncated", [](Elf& e) { e.b.resize(e.b.size() / 2); }, ":692: can't map '"},
      // Found while it is relocated, its dependency loaded and relocated before it.
      {"symbol_index_outside",
       [](Elf& e) { first_symbolic(e).r_info = (0xffffffull << 32) | R_AARCH64_GLOB_DAT; },
       "is damaged: relocation symbol index outside the symbol table"},
      {"r_offset_in_the_text", [](Elf& e) { e.rela(0).r_offset = 0x100; },
       "is damaged: relocation outside the writable segments"},
      {"r_offset_misaligned", [](Elf& e) { e.rela(0).r_offset += 4; },
       "is damaged: misaligned relocation"},
      {"last_r_offset_outside",
       [](Elf& e) {
         unsigned n = unsigned(e.dyn(DT_RELASZ).d_un.d_val / sizeof(Elf64_Rela));
         e.rela(n - 1).r_offset = 0xfffffffff0013000ull;
       },
       "is damaged: relocation outside the writable segments"},
      {"unknown_relocation_type",
       [](Elf& e) { first_symbolic(e).r_info = (first_symbolic(e).r_info & ~0xffffffffull) | 0x3ff; },
       "symbol 'printf': can't handle reloc type 0x3ff"},
      // Every chain of the SysV table (the one used without DT_GNU_HASH) a loop on symbol 1:
      // its references resolve elsewhere, and lookups in it end and find nothing.
      {"sysv_chain_cycles",
       [](Elf& e) {
         e.dyn(DT_GNU_HASH).d_tag = DT_SYMENT;
         std::uint32_t* h = e.sysv_hash();
         for (std::uint32_t i = 0; i < h[0]; ++i) h[2 + i] = 1;
         for (std::uint32_t i = 0; i < h[1]; ++i) h[2 + h[0] + i] = 1;
       },
       "can't resolve symbol 'top_value'", true},
  };
}

// The library's dependency damaged: the library itself is sound, and goes with it.
const std::string kDamagedDep = "top_needs_damaged_dep";

TEST(LoaderDlopenDamaged, RefusedLeavingNothingAndTheProgramGoesOn) {
  Vqtest::Patched_rom rom("loader_dlopen_damaged");
  const fs::path top = fs::path(VQ_ROM) / kDir / "libdl_top.so";
  const fs::path dep = fs::path(VQ_ROM) / kDir / "libdl_dep.so";
  std::vector<std::string> args = {"damaged"};
  std::vector<std::string> expected;
  for (auto const& c : cases()) {
    const std::string name = kDir + "dmg/" + c.name + ".so";
    rom.put(name, top, c.patch);
    args.push_back((c.opens ? "+rom/" : "rom/") + name);
    expected.push_back(c.what);
  }
  rom.put(kDir + "dmg/l_dep.so", dep, [](Elf& e) { e.dyn(DT_STRSZ).d_un.d_val = 0x100000; });
  rom.put(kDir + "dmg/" + kDamagedDep + ".so", top,
          [](Elf& e) { e.rename("rom/tests/dlopen/libdl_dep.so", "rom/tests/dlopen/dmg/l_dep.so"); });
  args.push_back("rom/" + kDir + "dmg/" + kDamagedDep + ".so");
  expected.push_back("'rom/tests/dlopen/dmg/l_dep.so' is damaged: string table outside the file data" +
                     std::string(" / rom/tests/libc/dlopen_cases: can't load library 'rom/tests/dlopen/dmg/l_dep.so'"));

  Vqsim::Options o = Vqtest::guest("tests/libc/dlopen_cases", args);
  o.rom_dirs.insert(o.rom_dirs.begin(), rom.dir.string());
  auto r = Vqtest::run(o);
  ASSERT_EQ(r.end.kind, Vqsim::Run_end::Kind::Exit) << r.end.report << r.console;
  EXPECT_EQ(r.exit_status, 0) << r.console;

  // One line per library between the markers, each the loader's text for it.
  const std::string begin = "damaged begin\n", end = "damaged end\n";
  const auto from = r.console.find(begin), to = r.console.find(end);
  ASSERT_NE(from, std::string::npos) << r.console;
  ASSERT_NE(to, std::string::npos) << r.console;
  std::vector<std::string> lines;
  for (std::size_t p = from + begin.size(); p < to;) {
    std::size_t e = r.console.find('\n', p);
    std::string line = r.console.substr(p, e - p);
    // The initialisers and finalisers of the one that opens, and of its dependency, between.
    if (line.rfind("init ", 0) != 0 && line.rfind("fini ", 0) != 0) lines.push_back(line);
    p = e + 1;
  }
  ASSERT_EQ(lines.size(), expected.size()) << r.console;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(args[i + 1]);
    const std::string path = args[i + 1].substr(args[i + 1][0] == '+');
    const std::string who = args[i + 1][0] == '+' ? path : kProgram;  // lookups name the library
    EXPECT_EQ(lines[i].rfind(path + ": " + who + ":", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
  }
  EXPECT_NE(r.console.find("damaged done\n"), std::string::npos) << r.console;
  EXPECT_EQ(r.console.find("FAIL"), std::string::npos) << r.console;

  // Between the markers every region attached is detached again and every area reserved
  // freed: the refused copies keep no mapping.
  auto rm = Vqtest::region_balance(r, "damaged begin", "damaged end");
  ASSERT_TRUE(rm.found);
  EXPECT_GT(rm.attached, 0);
  EXPECT_GT(rm.reserved, 0);
  EXPECT_EQ(rm.detached, rm.attached);
  EXPECT_EQ(rm.freed, rm.reserved);
}

}  // namespace
