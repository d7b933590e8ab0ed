// Hostile files against the real loader: copies of a fixture library and program with single
// fields changed, served before the build's rom. Every case ends with the loader's stop
// (status 208) and its message, never with a fault, a wild write or an endless loop.
#include <filesystem>

#include "patched_elf.hpp"
#include "sim_fixture.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kStopped = 208;
const std::string kProgram = "tests/ld/ld_search_victim";
const std::string kLib = "libsearch_victim.so";
const std::string kWorks = "victim value=47 bss=0\n";

using Vqtest::Elf;
using Vqtest::Patched_rom;

struct Case {
  const char* name;
  bool program;  // the program is patched (else the library)
  std::function<void(Elf&)> patch;
  std::string message;  // text the console must hold
  int status = kStopped;
};

std::string damaged(std::string const& file, std::string const& what) {
  return "'" + file + "' is damaged: " + what + "\n";
}
std::string lib_damaged(std::string const& what) { return damaged("rom/" + kLib, what); }
std::string prog_damaged(std::string const& what) { return damaged("rom/" + kProgram, what); }

std::vector<Case> cases() {
  constexpr std::uint64_t far = 0x7ff00000;
  return {
      // The dynamic section's tables.
      {"strsz_past_the_file", false, [](Elf& e) { e.dyn(DT_STRSZ).d_un.d_val = 0x100000; },
       lib_damaged("string table outside the file data")},
      {"symtab_outside", false, [](Elf& e) { e.dyn(DT_SYMTAB).d_un.d_ptr = far; },
       lib_damaged("symbol table outside the file data")},
      {"rela_outside", false, [](Elf& e) { e.dyn(DT_RELA).d_un.d_ptr = far; },
       lib_damaged("RELA table outside the file data")},
      {"relasz_past_the_file", false, [](Elf& e) { e.dyn(DT_RELASZ).d_un.d_val = 0x1000000; },
       lib_damaged("RELA table outside the file data")},
      {"relacount_beyond_the_table", false, [](Elf& e) { e.add(DT_SYMENT, 0x6ffffff9, 4); },
       lib_damaged("DT_RELACOUNT beyond its table")},
      {"init_array_outside", false,
       [](Elf& e) {
         e.add(DT_SYMENT, DT_INIT_ARRAY, far);
         e.add(DT_RELAENT, DT_INIT_ARRAYSZ, 8);
       },
       lib_damaged("initialiser array outside the segments")},
      {"pltgot_in_the_text", false, [](Elf& e) { e.add(DT_SYMENT, DT_PLTGOT, 0x100); },
       lib_damaged("DT_PLTGOT outside the writable segments")},
      {"tlsdesc_got_in_the_text", false, [](Elf& e) { e.add(DT_SYMENT, 0x6ffffef7, 0x100); },
       lib_damaged("DT_TLSDESC_GOT outside the writable segments")},
      {"gnu_hash_outside", false, [](Elf& e) { e.dyn(DT_GNU_HASH).d_un.d_ptr = far; },
       lib_damaged("GNU hash table outside the file data")},
      {"gnu_bloom_count_zero", false, [](Elf& e) { e.gnu_hash()[2] = 0; },
       lib_damaged("GNU hash bloom word count not a power of two")},
      {"gnu_bloom_count_2_24", false, [](Elf& e) { e.gnu_hash()[2] = 1u << 24; },
       lib_damaged("GNU hash table outside the file data")},
      {"sysv_nchain_past_the_file", false,
       [](Elf& e) {
         e.dyn(DT_GNU_HASH).d_tag = DT_SYMENT;  // the SysV table is used
         e.sysv_hash()[1] = 0x10000000;
       },
       lib_damaged("SysV hash table outside the file data")},
      // Tables that pass the checks but name nothing sensible: lookups find nothing, and
      // the program's references stay unresolved.
      {"sysv_chain_cycles", false,
       [](Elf& e) {
         e.dyn(DT_GNU_HASH).d_tag = DT_SYMENT;
         std::uint32_t* h = e.sysv_hash();
         for (std::uint32_t i = 0; i < h[0]; ++i) h[2 + i] = 1;  // every bucket: symbol 1
         h[2 + h[0] + 1] = 1;                                    // chain[1] = 1
       },
       "can't resolve symbol\n"},
      {"gnu_buckets_out_of_range", false,
       [](Elf& e) {
         std::uint32_t* h = e.gnu_hash();
         std::uint32_t* buckets = h + 4 + 2 * h[2];
         for (std::uint32_t i = 0; i < h[0]; ++i) buckets[i] = 0xfffffff0u;
       },
       "can't resolve symbol\n"},
      {"gnu_symbias_past_the_symbols", false, [](Elf& e) { e.gnu_hash()[1] = 0xffffff00u; },
       "can't resolve symbol\n"},
      {"st_name_past_the_string_table", false,
       [](Elf& e) { e.sym(e.rela(1).r_info >> 32).st_name = 0xfffff0; },
       "symbol '': can't resolve symbol\n"},
      // Relocations.
      {"r_offset_outside", false, [](Elf& e) { e.rela(0).r_offset = 0xfffffffff0013000ull; },
       lib_damaged("relocation outside the writable segments")},
      {"r_offset_in_the_text", false, [](Elf& e) { e.rela(0).r_offset = 0x100; },
       lib_damaged("relocation outside the writable segments")},
      {"r_offset_misaligned", false, [](Elf& e) { e.rela(0).r_offset += 4; },
       lib_damaged("misaligned relocation")},
      // The header table in a writable segment: a relocation that rewrote it would widen
      // the places the later ones may write.
      {"r_offset_in_the_program_headers", false,
       [](Elf& e) {
         e.first(PT_LOAD).p_flags |= PF_W;
         e.rela(0).r_offset = e.eh().e_phoff;
       },
       lib_damaged("relocation outside the writable segments")},
      {"pltgot_in_the_program_headers", false,
       [](Elf& e) {
         e.first(PT_LOAD).p_flags |= PF_W;
         e.add(DT_SYMENT, DT_PLTGOT, e.eh().e_phoff);
       },
       lib_damaged("DT_PLTGOT in the program headers")},
      {"r_info_symbol_index_outside", false,
       [](Elf& e) { e.rela(0).r_info = (0xffffffull << 32) | R_AARCH64_GLOB_DAT; },
       lib_damaged("relocation symbol index outside the symbol table")},
      // An entry point must be an instruction.
      {"init_not_at_an_instruction", false,
       [](Elf& e) {
         for (unsigned i = 0; i < e.eh().e_phnum; ++i)
           if (e.ph(i).p_type == PT_LOAD && (e.ph(i).p_flags & PF_X)) {
             e.add(DT_SYMENT, DT_INIT, e.ph(i).p_vaddr + 2);
             return;
           }
       },
       lib_damaged("DT_INIT or DT_FINI not at an instruction of the executable segments")},
      // PT_TLS (the library's PT_GNU_STACK header made one).
      {"tls_align_all_ones", false,
       [](Elf& e) { e.first(PT_GNU_STACK) = {PT_TLS, PF_R, 0, 0, 0, 0, 8, ~0ull}; },
       lib_damaged("TLS alignment not a small power of two")},
      {"tls_align_2_63", false,
       [](Elf& e) { e.first(PT_GNU_STACK) = {PT_TLS, PF_R, 0, 0, 0, 0, 8, 1ull << 63}; },
       lib_damaged("TLS alignment not a small power of two")},
      {"tls_memsz_near_2_64", false,
       [](Elf& e) { e.first(PT_GNU_STACK) = {PT_TLS, PF_R, 0, 0, 0, 0, ~0ull - 8, 8}; },
       lib_damaged("TLS segment sizes out of range")},
      {"tls_filesz_above_memsz", false,
       [](Elf& e) { e.first(PT_GNU_STACK) = {PT_TLS, PF_R, 0, 0, 0, 16, 8, 8}; },
       lib_damaged("TLS segment sizes out of range")},
      {"tls_image_outside", false,
       [](Elf& e) { e.first(PT_GNU_STACK) = {PT_TLS, PF_R, 0, far, far, 8, 8, 8}; },
       lib_damaged("TLS image outside the file data")},
      // The program.
      {"program_tls_align_all_ones", true,
       [](Elf& e) { e.first(PT_GNU_STACK) = {PT_TLS, PF_R, 0, 0, 0, 0, 8, ~0ull}; },
       prog_damaged("TLS alignment not a small power of two")},
      {"program_symtab_outside", true, [](Elf& e) { e.dyn(DT_SYMTAB).d_un.d_ptr = far; },
       prog_damaged("symbol table outside the file data")},
      {"program_pltgot_in_the_program_headers", true,
       [](Elf& e) {
         e.first(PT_LOAD).p_flags |= PF_W;
         e.add(DT_SYMENT, DT_PLTGOT, e.first(PT_PHDR).p_vaddr);
       },
       prog_damaged("DT_PLTGOT in the program headers")},
      {"program_debug_in_a_read_only_dynamic_section", true,
       [](Elf& e) {
         for (unsigned i = 0; i < e.eh().e_phnum; ++i)
           if (e.ph(i).p_type == PT_LOAD) e.ph(i).p_flags &= ~PF_W;
       },
       prog_damaged("DT_DEBUG in a read-only dynamic section")},
      {"program_with_two_dynamic_sections", true,
       [](Elf& e) { e.first(PT_GNU_STACK) = e.first(PT_DYNAMIC); },
       prog_damaged("more than one dynamic section")},
      // A program with text relocations runs, its text a private writable copy as a
      // library's would be.
      {"program_textrel_runs", true, [](Elf& e) { e.add(DT_SYMENT, DT_TEXTREL, 0); }, kWorks, 0},
      // A library's DT_DEBUG is left alone, wherever its dynamic section lies.
      {"library_debug_entry_is_not_written", false, [](Elf& e) { e.add(DT_SYMENT, DT_DEBUG, 0); },
       kWorks, 0},
  };
}

class LoaderHostile : public ::testing::TestWithParam<Case> {};

TEST_P(LoaderHostile, StopsWithItsMessage) {
  Case const& c = GetParam();
  Patched_rom rom;
  if (c.program)
    rom.put(kProgram, fs::path(VQ_ROM) / kProgram, c.patch);
  else
    rom.put(kLib, fs::path(Vqtest::ld_lib_rom) / kLib, c.patch);
  Vqsim::Options o = Vqtest::loader_guest(kProgram);
  o.rom_dirs.insert(o.rom_dirs.begin(), rom.dir.string());
  auto r = Vqtest::run(o);
  EXPECT_EQ(r.exit_status, c.status) << r.console << r.end.report;
  EXPECT_NE(r.console.find(c.message), std::string::npos) << r.console;
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderHostile, ::testing::ValuesIn(cases()),
                         [](auto const& i) { return std::string(i.param.name); });

// lld writes descriptor relocations into DT_RELA without a trampoline (DT_TLSDESC_PLT):
// they are resolved at load, and the variables read as through GNU ld's lazy descriptors.
TEST(LoaderHostileTls, DescriptorsOfALibraryWithoutTrampolineResolveAtLoad) {
  const fs::path lld_rom = fs::path(VQ_ROM) / "../rom-ld-lld";
  if (!fs::exists(lld_rom / "libtlsx_desc.so")) GTEST_SKIP() << "no lld";
  Vqsim::Options o = Vqtest::loader_guest("tests/ld/ld_tls_models");
  o.rom_dirs.insert(o.rom_dirs.begin(), lld_rom.string());
  auto r = Vqtest::run(o);
  EXPECT_EQ(r.exit_status, 0) << r.console << r.end.report;
  EXPECT_NE(r.console.find("desc_val: init=33 paths=3 rw=ok\n"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("desc_hidden: init=44 paths=1 rw=ok\n"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("zero: prog=1 ie=1 gd=1 desc=1\n"), std::string::npos) << r.console;
}

}  // namespace

namespace {

// The loader's own file damaged, served as the program's interpreter: the loader checks
// what it relocates itself with before it uses it, and stops with its message.
struct Own_case {
  const char* name;
  std::function<void(Elf&)> patch;
  std::string what;
};

std::vector<Own_case> own_cases() {
  constexpr std::uint64_t far = 0x7ff00000;
  return {
      {"dynamic_section_outside", [](Elf& e) { e.first(PT_DYNAMIC).p_vaddr = far; },
       "dynamic section outside the file data"},
      {"dynamic_section_misaligned", [](Elf& e) { e.first(PT_DYNAMIC).p_vaddr += 4; },
       "dynamic section outside the file data"},
      {"dynamic_section_without_null",
       [](Elf& e) {
         Elf64_Phdr& d = e.first(PT_DYNAMIC);
         auto* dyn = reinterpret_cast<Elf64_Dyn*>(&e.b[d.p_offset]);
         std::uint64_t n = 0;
         while (dyn[n].d_tag != DT_NULL) ++n;
         d.p_filesz = d.p_memsz = n * sizeof(Elf64_Dyn);
       },
       "dynamic section without DT_NULL"},
      {"rela_outside", [](Elf& e) { e.dyn(DT_RELA).d_un.d_ptr = far; },
       "RELA table outside the file data"},
      {"relasz_past_the_file", [](Elf& e) { e.dyn(DT_RELASZ).d_un.d_val = 0x1000000; },
       "RELA table outside the file data"},
      {"relasz_not_whole_entries", [](Elf& e) { e.dyn(DT_RELASZ).d_un.d_val += 8; },
       "RELA table size not a multiple of its entries"},
      {"relacount_beyond_the_table", [](Elf& e) { e.dyn(0x6ffffff9).d_un.d_val = 1u << 20; },
       "DT_RELACOUNT beyond its table"},
      {"jmprel_outside",
       [](Elf& e) {
         e.add(DT_SYMENT, DT_JMPREL, far);
         e.add(DT_RELAENT, DT_PLTRELSZ, sizeof(Elf64_Rela));
       },
       "jump slot table outside the file data"},
      {"relr_outside",
       [](Elf& e) {
         e.add(DT_SYMENT, DT_RELR, far);
         e.add(DT_RELAENT, DT_RELRSZ, 8);
       },
       "RELR table outside the file data"},
      {"strsz_past_the_file", [](Elf& e) { e.dyn(DT_STRSZ).d_un.d_val = 0x1000000; },
       "string table outside the file data"},
      {"symtab_outside", [](Elf& e) { e.dyn(DT_SYMTAB).d_un.d_ptr = far; },
       "symbol table outside the file data"},
      {"init_array_outside", [](Elf& e) { e.dyn(DT_INIT_ARRAY).d_un.d_ptr = far; },
       "initialiser array outside the segments"},
      {"init_not_at_an_instruction", [](Elf& e) { e.add(DT_SYMENT, DT_INIT, 2); },
       "DT_INIT or DT_FINI not at an instruction of the executable segments"},
      // The places of its own relocations: each in a writable segment and aligned.
      {"relative_place_outside", [](Elf& e) { e.rela(0).r_offset = far; },
       "relocation outside the writable segments"},
      {"relative_place_misaligned", [](Elf& e) { e.rela(0).r_offset += 4; },
       "misaligned relocation"},
      {"last_relative_place_in_the_text",
       [](Elf& e) { e.rela(unsigned(e.dyn(0x6ffffff9).d_un.d_val) - 1).r_offset = 0x100; },
       "relocation outside the writable segments"},
      {"place_by_type_outside",
       [](Elf& e) {
         e.dyn(0x6ffffff9).d_un.d_val = 0;  // no leading relative entries: each by its type
         e.rela(1).r_offset = far;
       },
       "relocation outside the writable segments"},
      {"relr_place_outside",
       [](Elf& e) {
         // A compact table written over the first RELA entry: one place, far away.
         const std::uint64_t table = e.dyn(DT_RELA).d_un.d_ptr;
         e.word<std::uint64_t>(table) = far;
         e.add(DT_SYMENT, DT_RELR, table);
         e.add(DT_RELAENT, DT_RELRSZ, 8);
       },
       "relocation outside the writable segments"},
      {"relr_bitmap_past_the_segment",
       [](Elf& e) {
         // The last word of the writable segment, then a full bitmap of the 63 words after it.
         Elf64_Phdr* rw = nullptr;
         for (unsigned i = 0; i < e.eh().e_phnum; ++i)
           if (e.ph(i).p_type == PT_LOAD && (e.ph(i).p_flags & PF_W)) rw = &e.ph(i);
         const std::uint64_t table = e.dyn(DT_RELA).d_un.d_ptr;
         (&e.word<std::uint64_t>(table))[0] = (rw->p_vaddr + rw->p_memsz - 8) & ~std::uint64_t{7};
         (&e.word<std::uint64_t>(table))[1] = ~std::uint64_t{0};
         e.add(DT_SYMENT, DT_RELR, table);
         e.add(DT_RELAENT, DT_RELRSZ, 16);
       },
       "relocation outside the writable segments"},
      {"program_headers_past_the_first_page",
       [](Elf& e) {
         // The table copied to the end of the file data of the first segment, past its page.
         Elf64_Phdr& text = e.first(PT_LOAD);
         const std::uint64_t size = e.eh().e_phnum * sizeof(Elf64_Phdr);
         const std::uint64_t to = (text.p_filesz - size) & ~std::uint64_t{7};
         std::memcpy(&e.b[to], &e.b[e.eh().e_phoff], size);
         e.eh().e_phoff = to;
       },
       "program headers outside the first page"},
  };
}

class LoaderOwnFileDamaged : public ::testing::TestWithParam<Own_case> {};

TEST_P(LoaderOwnFileDamaged, StopsBeforeItRelocatesItself) {
  Own_case const& c = GetParam();
  Patched_rom rom;
  rom.put("libloader.so", fs::path(VQ_ROM) / "libloader.so", c.patch);
  Vqsim::Options o = Vqtest::loader_guest(kProgram);
  o.rom_dirs.insert(o.rom_dirs.begin(), rom.dir.string());
  auto r = Vqtest::run(o);
  EXPECT_EQ(r.exit_status, kStopped) << r.console << r.end.report;
  EXPECT_EQ(r.console, "libloader.so: its own file is damaged: " + c.what + "\n") << r.end.report;
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderOwnFileDamaged, ::testing::ValuesIn(own_cases()),
                         [](auto const& i) { return std::string(i.param.name); });

// The same file unchanged starts the program: the cases fail for what they change.
TEST(LoaderOwnFile, AnUnchangedCopyRuns) {
  Patched_rom rom;
  rom.put("libloader.so", fs::path(VQ_ROM) / "libloader.so", [](Elf&) {});
  Vqsim::Options o = Vqtest::loader_guest(kProgram);
  o.rom_dirs.insert(o.rom_dirs.begin(), rom.dir.string());
  auto r = Vqtest::run(o);
  EXPECT_EQ(r.exit_status, 0) << r.console << r.end.report;
  EXPECT_NE(r.console.find(kWorks), std::string::npos) << r.console;
}

}  // namespace
