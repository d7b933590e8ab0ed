// The launcher's layout as the program sees it, and programs it refuses to start.
#include "patched_elf.hpp"
#include "sim_fixture.hpp"

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <iterator>
#include <unistd.h>
#include <filesystem>
#include <fstream>

using namespace Vqsim;

namespace {

// Runs guest programs in the simulator and checks what the launcher hands them, and which program
// files it turns down. The layout tests start a guest that prints its stack, auxiliary vector and
// environment record, then match that console text line by line. The refusal tests build broken
// ELF images, by hand or by patching copies of real ones, place them in a temporary rom directory
// and expect a launch error with status 207 and a given reason. The interpreter and directive
// tests run patched and unpatched copies through the same path, so a refusal can be put down to
// the one change made.
std::vector<std::string> lines(std::string const& s) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (p < s.size()) {
    std::size_t e = s.find('\n', p);
    if (e == std::string::npos)
      e = s.size();
    out.push_back(s.substr(p, e - p));
    p = e + 1;
  }
  return out;
}

// Compares whole lines, so "aux 6 1000" is not satisfied by a line such as "aux 6 10000", which a
// substring search would accept.
bool has(std::vector<std::string> const& v, std::string const& l) {
  return std::find(v.begin(), v.end(), l) != v.end();
}

}  // namespace

TEST(LauncherLayout, StackAuxvEnvironmentTableAndKip) {
  // Two arguments plus the program's own path make the expected argc of 3. The blank in "two
  // words" shows that an argument reaches the guest unsplit.
  auto o = Vqtest::guest("tests/layout", {"one", "two words"});
  o.env = {"A=1", "LD_DEBUG=all"};
  // Four different ids, so that a swap between AT_UID, AT_EUID, AT_GID and AT_EGID changes at
  // least two of the lines expected below.
  o.ids = {5, 6, 7, 8};
  Simulator sim(o);
  // The name has 15 characters, 16 bytes with its NUL, and must come back whole in the "cap" line.
  auto fake = sim.add_fake_server("a-name-of-16chr", 0x4006, [](Invocation& inv) { return Kobject::answer(inv, 0); });
  Result r = sim.run();
  // Stops here if the guest did not exit by itself, since the console would then be incomplete and
  // the line checks below would only add noise.
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report;
  EXPECT_EQ(r.exit_status, 7);
  auto l = lines(r.console);
  EXPECT_TRUE(has(l, "argc 3"));
  EXPECT_TRUE(has(l, "argv[0] rom/tests/layout"));
  EXPECT_TRUE(has(l, "argv[2] two words"));
  EXPECT_TRUE(has(l, "argv[argc] null"));
  EXPECT_TRUE(has(l, "env A=1"));
  EXPECT_TRUE(has(l, "env LD_DEBUG=all"));
  EXPECT_TRUE(has(l, "stack-aligned yes"));
  // The guest prints the tag in decimal and the value in hexadecimal: tag 6 with 1000 is a page
  // size of 4096.
  EXPECT_TRUE(has(l, "aux 6 1000"));          // AT_PAGESZ
  EXPECT_TRUE(has(l, "aux 7 0"));             // AT_BASE: no interpreter
  EXPECT_TRUE(has(l, "aux 11 5"));            // AT_UID
  EXPECT_TRUE(has(l, "aux 12 6"));            // AT_EUID
  EXPECT_TRUE(has(l, "aux 13 7"));            // AT_GID
  EXPECT_TRUE(has(l, "aux 14 8"));            // AT_EGID
  // Value 3 is bits 0 and 1, floating point and Advanced SIMD; the atomics capability would be bit
  // 8, giving 103.
  EXPECT_TRUE(has(l, "aux 16 3"));            // AT_HWCAP without atomics
  EXPECT_TRUE(has(l, "aux 241 b2000000"));    // the environment record
  EXPECT_TRUE(has(l, "env-record b2000000"));
  EXPECT_TRUE(has(l, "parent 2000 rm 3000 mem_alloc 4000 log b000"));
  EXPECT_TRUE(has(l, "main_thread 6000 factory 7000 scheduler 8000 itas 9000"));
  EXPECT_TRUE(has(l, "first_free_cap 64 utcb_area b1000416 first_free_utcb b1000400"));
  EXPECT_TRUE(has(l, "utcb b1000000"));
  EXPECT_TRUE(has(l, "cap rom c000"));
  // The added server gets the selector that follows rom's, one step of 0x1000 on: c000, then d000.
  EXPECT_TRUE(has(l, "cap a-name-of-16chr d000"));
  EXPECT_TRUE(has(l, "kip Vq microkernel (vqrun simulator)"));
  EXPECT_TRUE(has(l, "kip abiver:1"));
  EXPECT_TRUE(has(l, "clock-monotonic yes"));
  // AT_PHDR, AT_PHNUM and AT_ENTRY describe the program.
  EXPECT_TRUE(has(l, "aux 9 " + [&] {
    // Formats the entry address as the guest prints it, in lower-case hexadecimal without a
    // prefix. The expected value comes from the launch record, not from a constant, so relinking
    // the guest does not break the test.
    char b[32];
    std::snprintf(b, sizeof b, "%llx", (unsigned long long)r.launch.program_entry);
    return std::string(b);
  }()));
}

TEST(LauncherLayout, WithoutSignalServiceTheSelectorIsInvalid) {
  Simulator sim(Vqtest::guest("tests/layout"));
  // Has to come before run(), because the guest prints the selector it was started with.
  sim.without_signal_service();
  Result r = sim.run();
  // A substring search, because "itas" is the last field of a line that also holds other selectors
  // and so cannot be matched whole by has().
  EXPECT_NE(r.console.find("itas fffffffffffff800"), std::string::npos) << r.console;
}

namespace {
// One file the launcher must refuse. The name serves as both file name and test name suffix, so it
// has to stay within letters, digits and underscores; the reason is a part of the expected report.
struct Bad_file {
  char const* name;
  std::string bytes;
  char const* reason;
};

class LauncherRefuses : public ::testing::TestWithParam<Bad_file> {};
}  // namespace

TEST_P(LauncherRefuses, BadProgramFiles) {
  // The process id keeps test processes running side by side out of each other's directory. Within
  // one process the cases share the path, which is why it is removed at the end of each.
  auto dir = std::filesystem::temp_directory_path() / ("vq-launch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the simulator opens the file. Binary mode and the string's own length keep embedded NUL bytes
  // intact.
  std::ofstream(dir / GetParam().name, std::ios::binary) << GetParam().bytes;
  Options o;
  o.rom_dirs = {dir.string(), VQ_ROM};
  o.program = std::string("rom/") + GetParam().name;
  Simulator sim(o);
  Result r = sim.run();
  // These checks do not return on failure, so the directory below is still removed when one of
  // them fails.
  EXPECT_EQ(r.end.kind, Run_end::Kind::Launch_error);
  EXPECT_EQ(r.exit_status, 207);
  EXPECT_NE(r.end.report.find(GetParam().reason), std::string::npos) << r.end.report;
  std::filesystem::remove_all(dir);
}

namespace {
// Builds a bare 64-byte little-endian ELF header. Class 2 is 64-bit, machine 183 is AArch64 and 62
// is x86-64, type 2 is an executable and 1 a relocatable object. The fields not set here stay
// zero, among them e_phoff and e_phnum, so a header taken as it is has no program header table.
std::string elf_header(unsigned char cls, unsigned short machine, unsigned short type) {
  std::string h(64, '\0');
  h[0] = 0x7f, h[1] = 'E', h[2] = 'L', h[3] = 'F', h[4] = char(cls), h[5] = 1, h[6] = 1;
  // Only the low byte of the type is stored, which is enough for the small values used here. The
  // machine is split by hand into low and high byte: 183 becomes b7 00.
  h[16] = char(type), h[18] = char(machine & 0xff), h[19] = char(machine >> 8);
  h[54] = 56;  // e_phentsize
  return h;
}
std::string with_phdrs(std::string h, unsigned phnum, std::uint64_t phoff) {
  // Writes the low byte of e_phnum, so the count must stay below 256. e_phoff is the eight bytes
  // at offset 32.
  h[56] = char(phnum);
  std::memcpy(&h[32], &phoff, 8);
  return h;
}
// Makes a 120-byte file: the 64-byte header and, straight after it, one 56-byte PT_LOAD entry that
// is readable and executable. The parameters are in the order offset, file size, address, memory
// size, which is not the order of the fields in the entry, so take care when adding a call.
std::string with_load(std::uint64_t offset, std::uint64_t filesz, std::uint64_t vaddr, std::uint64_t memsz) {
  std::string h = with_phdrs(elf_header(2, 183, 2), 1, 64);
  std::string ph(56, '\0');
  std::uint32_t type = 1, flags = 5;
  std::memcpy(&ph[0], &type, 4);
  std::memcpy(&ph[4], &flags, 4);
  std::memcpy(&ph[8], &offset, 8);
  std::memcpy(&ph[16], &vaddr, 8);
  std::memcpy(&ph[32], &filesz, 8);
  std::memcpy(&ph[40], &memsz, 8);
  return h + ph;
}
std::string truncated_hello() {
  std::ifstream f(std::string(VQ_ROM) + "/hello", std::ios::binary);
  // 200 bytes leave room for the header and two whole entries when the table follows the header
  // directly (64 + 2 * 56 = 176), so a longer table is cut off while the header itself still reads
  // correctly.
  std::string s(200, '\0');
  f.read(s.data(), 200);
  return s;
}
}  // namespace

// The headers for elf32, x86 and reloc lack a program header table just as nophdr does, yet expect
// another reason, so the class, machine and type must be judged before the table. Of the with_load
// cases, segment_beyond claims 0x100000 bytes in a 120-byte file, filesz_above_memsz has 120 above
// 16, and address_overflow starts at 0xfffffffffffff000, where adding 0x2000 wraps round to
// 0x1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherRefuses,
    ::testing::Values(Bad_file{"empty", "", "file too short"}, Bad_file{"text", std::string(100, 'x'), "not an ELF file"},
                      Bad_file{"elf32", elf_header(1, 183, 2), "not a 64-bit"},
                      Bad_file{"x86", elf_header(2, 62, 2), "not an AArch64"},
                      Bad_file{"reloc", elf_header(2, 183, 1), "not an executable"},
                      Bad_file{"nophdr", elf_header(2, 183, 2), "program header table outside"},
                      Bad_file{"phdr_beyond", with_phdrs(elf_header(2, 183, 2), 4, 1 << 20),
                               "program header table outside"},
                      Bad_file{"truncated", truncated_hello(), "program header table outside"},
                      Bad_file{"segment_beyond", with_load(0, 0x100000, 0x400000, 0x100000), "loadable segment outside"},
                      Bad_file{"filesz_above_memsz", with_load(0, 120, 0x400000, 16), "bad size or address"},
                      Bad_file{"address_overflow", with_load(0, 120, ~std::uint64_t{0} - 0xfff, 0x2000),
                               "bad size or address"},
                      Bad_file{"no_load", with_phdrs(elf_header(2, 183, 2), 0, 64), "program header table outside"}),
    [](auto const& info) { return std::string(info.param.name); });

// A plain TEST beside the parameterised ones: those are registered as Cases/LauncherRefuses, so
// the two suites do not clash over their fixtures.
TEST(LauncherRefuses, MissingProgram) {
  Options o;
  o.rom_dirs = {VQ_ROM};
  o.program = "rom/no-such-program";
  Simulator sim(o);
  Result r = sim.run();
  EXPECT_EQ(r.exit_status, 207);
  // The whole message is matched here, including the program's path as it was given in the
  // options.
  EXPECT_NE(r.end.report.find("cannot start rom/no-such-program: no such file in the rom"), std::string::npos);
}

TEST(LauncherInterpreter, RunsFirstWithItsBaseThenHandsOverTheStack) {
  Result r = Vqtest::run_guest("tests/interp_prog", {"x"});
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report;
  EXPECT_EQ(r.exit_status, 3);
  // The order of the two lines shows that the interpreter ran before the program. Both count two
  // arguments, the program's path and "x", so the stack was passed on as it was received.
  EXPECT_EQ(r.console,
            "interp: at_base=80000000 runs-in-itself=yes phnum=8 argc=2\n"
            "program: started with 2 arguments\n");
  EXPECT_EQ(r.launch.interp_base, 0x80000000u);
  // Execution must begin somewhere other than at the program's own entry point, which is kept
  // separately for AT_ENTRY.
  EXPECT_NE(r.launch.entry, r.launch.program_entry);
}

namespace {
// The interpreter as the launcher reads it: the program's PT_INTERP path, and the file it
// names. A copy of rom/tests/interp_prog (interpreter rom/tests/mini_interp.so) is started
// with one of them changed; each is refused before anything runs, with the reason.
struct Interp_case {
  char const* name;
  char const* interp_file;  // what stands at the interpreter's path, or null for nothing
  // An empty function means that the file is copied unchanged.
  std::function<void(Vqtest::Elf&)> patch_program;
  std::function<void(Vqtest::Elf&)> patch_interp;
  // The text that must follow "cannot start " in the report.
  char const* reason;
  // Puts a directory at the interpreter's path; it is used together with a null interp_file, so
  // that no file competes for the name.
  bool interp_is_dir = false;
};

// A NUL-terminated printable name of at least four bytes in the first segment's file data.
std::uint64_t some_name(Vqtest::Elf& e) {
  Elf64_Phdr const& load = e.first(PT_LOAD);
  // Starts 64 bytes in to pass over the ELF header when the segment begins at offset 0. run counts
  // the printable bytes just before i: for "abcd" at 300 with its NUL at 304, run is 4 and the
  // result is 300. Any other byte sets the count back to zero.
  for (std::uint64_t i = load.p_offset + 64, run = 0; i < load.p_offset + load.p_filesz; ++i) {
    unsigned char c = static_cast<unsigned char>(e.b[i]);
    if (c == 0 && run >= 4) return i - run;
    run = c >= 0x20 && c < 0x7f ? run + 1 : 0;
  }
  throw std::runtime_error("no name in the file");
}

std::vector<Interp_case> interp_cases() {
  using Vqtest::Elf;
  // The patches capture this helper by copy, because they are called after interp_cases() has
  // returned and a reference to it would dangle.
  auto interp = [](Elf& e) -> Elf64_Phdr& { return e.first(PT_INTERP); };
  // Each entry changes one thing and expects the reason for that change. The path
  // "rom/tests/mini_interp.so" takes 25 bytes with its NUL, so starting it four bytes before the
  // end of the file leaves 21 outside, and taking one byte off its size drops the NUL. The dynamic
  // section serves as an entry point that is mapped but not executable.
  return {
      {"missing", nullptr, {}, {}, "rom/tests/interp_prog: interpreter rom/tests/mini_interp.so: no such file in the rom"},
      {"a_directory", nullptr, {}, {}, "rom/tests/interp_prog: interpreter rom/tests/mini_interp.so: no such file in the rom", true},
      {"not_shared", "hello", {}, {}, "rom/tests/interp_prog: interpreter rom/tests/mini_interp.so: not a shared object"},
      {"not_elf", "tests/interp_prog", {}, [](Elf& e) { e.b.assign(100, 'x'); },
       "rom/tests/interp_prog: interpreter rom/tests/mini_interp.so: not an ELF file"},
      {"truncated", "tests/mini_interp.so", {}, [](Elf& e) { e.b.resize(200); },
       "rom/tests/interp_prog: interpreter rom/tests/mini_interp.so: program header table outside the file"},
      {"entry_outside_its_code", "tests/mini_interp.so", {}, [](Elf& e) { e.eh().e_entry = 0x7000; },
       "rom/tests/interp_prog: interpreter rom/tests/mini_interp.so: entry point outside its executable segments"},
      {"entry_in_its_data", "tests/mini_interp.so", {},
       [](Elf& e) { e.eh().e_entry = e.first(PT_DYNAMIC).p_vaddr; },
       "rom/tests/interp_prog: interpreter rom/tests/mini_interp.so: entry point outside its executable segments"},
      {"interpreter_of_its_own", "tests/mini_interp.so", {},
       [](Elf& e) {
         // Borrows a string already in the file as the path, so nothing is inserted and no offset
         // moves.
         std::uint64_t at = some_name(e);
         // The length includes the NUL, as a PT_INTERP size must.
         std::uint64_t len = std::strlen(e.b.data() + at) + 1;
         // Overwrites the PT_GNU_STACK entry instead of adding one, which leaves e_phnum and the
         // table's size alone. Using the same number as offset and address relies on the first
         // segment mapping file offsets to equal addresses.
         e.first(PT_GNU_STACK) = {PT_INTERP, PF_R, at, at, at, len, len, 1};
       },
       "rom/tests/interp_prog: interpreter rom/tests/mini_interp.so: has an interpreter of its own"},
      // The program's PT_INTERP.
      {"path_outside_the_file", "tests/mini_interp.so", [=](Elf& e) { interp(e).p_offset = 1u << 30; }, {},
       "rom/tests/interp_prog: interpreter path outside the file"},
      {"path_past_the_end", "tests/mini_interp.so",
       [=](Elf& e) { interp(e).p_offset = e.b.size() - 4; }, {},
       "rom/tests/interp_prog: interpreter path outside the file"},
      {"path_too_long", "tests/mini_interp.so", [=](Elf& e) { interp(e).p_filesz = 5000; }, {},
       "rom/tests/interp_prog: interpreter path too long"},
      {"path_not_terminated", "tests/mini_interp.so", [=](Elf& e) { interp(e).p_filesz -= 1; }, {},
       "rom/tests/interp_prog: interpreter path not terminated"},
      {"path_with_a_nul_inside", "tests/mini_interp.so",
       [=](Elf& e) { e.b[interp(e).p_offset + 4] = 0; }, {},
       "rom/tests/interp_prog: interpreter path not terminated"},
      {"path_of_no_bytes", "tests/mini_interp.so", [=](Elf& e) { interp(e).p_filesz = 0; }, {},
       "rom/tests/interp_prog: interpreter path not terminated"},
      {"path_empty", "tests/mini_interp.so",
       [=](Elf& e) {
         Elf64_Phdr& p = interp(e);
         // Moves the start to the path's last byte, its NUL: with 25 bytes, the offset and the
         // address both go up by 24 and one byte is left. Both must move together, or the case
         // would fail for a path that is not where its segment maps it.
         p.p_offset += p.p_filesz - 1;
         p.p_vaddr += p.p_filesz - 1;
         p.p_filesz = 1;
       },
       {}, "rom/tests/interp_prog: interpreter path empty"},
      {"path_not_where_the_segment_maps_it", "tests/mini_interp.so",
       [=](Elf& e) { interp(e).p_vaddr += 0x100000; }, {},
       "rom/tests/interp_prog: interpreter path not in a loadable segment"},
      {"two_paths", "tests/mini_interp.so", [=](Elf& e) { e.first(PT_GNU_STACK) = interp(e); }, {},
       "rom/tests/interp_prog: more than one interpreter path"},
      // The program header table the interpreter is given (AT_PHDR) must be the mapped one.
      {"phdr_outside_the_image", "tests/mini_interp.so",
       [](Elf& e) { e.first(PT_PHDR).p_vaddr = 0x7ff00000; }, {},
       "rom/tests/interp_prog: program header table not in a loadable segment"},
      {"phdr_not_the_table", "tests/mini_interp.so",
       [](Elf& e) { e.first(PT_PHDR).p_vaddr += 0x100; }, {},
       "rom/tests/interp_prog: program header table not in a loadable segment"},
  };
}

class LauncherInterpreterRefused : public ::testing::TestWithParam<Interp_case> {};
}  // namespace

TEST_P(LauncherInterpreterRefused, WithTheReason) {
  namespace fs = std::filesystem;
  Interp_case const& c = GetParam();
  Vqtest::Patched_rom rom("vq-interp");
  // Stands in for an empty function, so that the file is still copied.
  auto keep = [](Vqtest::Elf&) {};
  rom.put("tests/interp_prog", std::string(VQ_ROM) + "/tests/interp_prog",
          c.patch_program ? c.patch_program : keep);
  // With no file named, nothing is placed at the interpreter's path.
  if (c.interp_file)
    rom.put("tests/mini_interp.so", std::string(VQ_ROM) + "/" + c.interp_file,
            c.patch_interp ? c.patch_interp : keep);
  if (c.interp_is_dir) fs::create_directories(rom.dir / "tests/mini_interp.so");
  Options o;
  // The patched directory is the sole rom directory. If VQ_ROM were listed too, the missing
  // interpreter could be found there and the case would not be refused.
  o.rom_dirs = {rom.dir.string()};
  o.program = "rom/tests/interp_prog";
  Simulator sim(o);
  Result r = sim.run();
  EXPECT_EQ(r.end.kind, Run_end::Kind::Launch_error);
  EXPECT_EQ(r.exit_status, 207);
  EXPECT_NE(r.end.report.find(std::string("cannot start ") + c.reason), std::string::npos) << r.end.report;
  // An empty console shows that neither the interpreter nor the program got to print anything.
  EXPECT_TRUE(r.console.empty()) << r.console;
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherInterpreterRefused, ::testing::ValuesIn(interp_cases()),
                         [](auto const& info) { return std::string(info.param.name); });

// The unchanged copies run: the cases above fail for what they change.
TEST(LauncherInterpreter, UnchangedCopiesRun) {
  Vqtest::Patched_rom rom("vq-interp-ok");
  auto keep = [](Vqtest::Elf&) {};
  rom.put("tests/interp_prog", std::string(VQ_ROM) + "/tests/interp_prog", keep);
  rom.put("tests/mini_interp.so", std::string(VQ_ROM) + "/tests/mini_interp.so", keep);
  Options o;
  o.rom_dirs = {rom.dir.string()};
  o.program = "rom/tests/interp_prog";
  // The same argument as in the run from the real rom, which also ends with status 3.
  o.args = {"x"};
  Simulator sim(o);
  Result r = sim.run();
  EXPECT_EQ(r.exit_status, 3) << r.end.report;
}

namespace {

// The program file with its GNU_STACK header turned into the launcher-directive header
// (type 0x60000014) over its .roorvel_elf_aux section.
std::string with_directive_header(std::string elf) {
  // Headers are copied out and back with memcpy, because a string's buffer promises no alignment
  // for these structures.
  Elf64_Ehdr eh;
  std::memcpy(&eh, elf.data(), sizeof eh);
  Elf64_Shdr strtab;
  // Section names are offsets into the string table whose section index is e_shstrndx, so that
  // header is needed before a section can be looked up by name.
  std::memcpy(&strtab, elf.data() + eh.e_shoff + eh.e_shstrndx * sizeof(Elf64_Shdr), sizeof strtab);
  Elf64_Shdr aux{};
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, elf.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
    if (std::string(elf.data() + strtab.sh_offset + sh.sh_name) == ".roorvel_elf_aux")
      aux = sh;
  }
  // aux stays all zero when no section has the name, and this catches it. A fatal assertion cannot
  // be used in a function that returns a value.
  EXPECT_NE(aux.sh_size, 0u);
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, elf.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type != PT_GNU_STACK)
      continue;
    // The stack entry is reused because the table has no room to grow. Offset, address and size
    // all come from the section, so the header describes bytes that are already part of the file.
    ph.p_type = 0x60000014;
    ph.p_flags = PF_R;
    ph.p_offset = aux.sh_offset;
    ph.p_vaddr = ph.p_paddr = aux.sh_addr;
    ph.p_filesz = ph.p_memsz = aux.sh_size;
    ph.p_align = 8;
    std::memcpy(elf.data() + eh.e_phoff + i * sizeof ph, &ph, sizeof ph);
  }
  return elf;
}

}  // namespace

TEST(LauncherDirectives, KipGoesWhereTheProgramAsks) {
  namespace fs = std::filesystem;
  std::ifstream f(std::string(VQ_ROM) + "/tests/elf_aux", std::ios::binary);
  std::string elf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto dir = fs::temp_directory_path() / ("vq-aux-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "patched", std::ios::binary) << with_directive_header(elf);

  // kip_arg is the address, in hexadecimal text, at which the guest is told to look for the KIP;
  // the same text is parsed again below to check the launch record.
  struct Case {
    char const* program;
    char const* kip_arg;
    int status;
  } const cases[] = {
      {"rom/tests/elf_aux", "b0000000", 0},  // no directive header: the default place
      {"rom/patched", "b0400000", 0},        // the directive's place
      {"rom/patched", "b0000000", 201},      // and nothing at the default place
  };
  for (auto const& c : cases) {
    Options o;
    // The patched copy is in the temporary directory and the unpatched program in VQ_ROM, so both
    // have to be listed.
    o.rom_dirs = {dir.string(), VQ_ROM};
    o.program = c.program;
    o.args = {c.kip_arg};
    Simulator sim(o);
    Result r = sim.run();
    EXPECT_EQ(r.exit_status, c.status) << c.program << " " << c.kip_arg << ": " << r.end.report;
    // The run that looks in the wrong place is expected to fail, so its console and launch record
    // are not compared.
    if (c.status == 0) {
      EXPECT_EQ(r.console, "kip Vq microkernel (vqrun simulator)\n");
      EXPECT_EQ(r.launch.kip, std::strtoull(c.kip_arg, nullptr, 16));
    }
  }
  fs::remove_all(dir);
}
