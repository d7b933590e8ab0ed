// The real loader (rom/libloader.so) starting fixture programs: the start-up sequence as
// seen on the console, in the IPC trace and in the exit status.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "sim_fixture.hpp"

namespace {

using Vqtest::run;
Vqsim::Options ld_guest(std::string program) { return Vqtest::loader_guest(std::move(program)); }

TEST(LoaderStartup, ProgramSeesTheModuleListWithTheLoaderRegisteredOnce) {
  auto r = run(ld_guest("tests/ld/ld_first"));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.console,
            "module rom/tests/ld/ld_first kind=1 refs=1\n"
            "module rom/libloader.so kind=2 refs=1\n");
}

TEST(LoaderStartup, GreeterShapedProgramRunsInitialisersInDependencyOrder) {
  auto r = run(ld_guest("tests/ld/ld_greeter_shape"));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.console,
            "init fx_c\n"
            "init fx_sup\n"
            "main: 43\n"
            "again: 43\n"
            "fini fx_sup\n"
            "fini fx_c\n");
}

// A program whose PT_DYNAMIC header is blanked out gives the loader nothing to register: it
// says so and stops instead of running the program half-prepared.
TEST(LoaderStartup, ProgramWithoutDynamicSectionStops) {
  namespace fs = std::filesystem;
  std::ifstream in(VQ_ROM "/tests/ld/ld_first", std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr eh;
  std::memcpy(&eh, image.data(), sizeof eh);
  bool blanked = false;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::size_t at = eh.e_phoff + i * sizeof ph;
    std::memcpy(&ph, image.data() + at, sizeof ph);
    if (ph.p_type != PT_DYNAMIC) continue;
    ph.p_type = PT_NULL;
    std::memcpy(image.data() + at, &ph, sizeof ph);
    blanked = true;
  }
  ASSERT_TRUE(blanked);
  fs::path dir = fs::temp_directory_path() / ("loader_startup_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "nodyn", std::ios::binary).write(image.data(), std::streamsize(image.size()));
  Vqsim::Options o = ld_guest("tests/ld/ld_first");
  o.rom_dirs.insert(o.rom_dirs.begin(), dir.string());
  o.program = "rom/nodyn";
  auto r = run(std::move(o));
  fs::remove_all(dir);
  EXPECT_EQ(r.exit_status, 208);  // the loader stopped
  EXPECT_EQ(r.console, "rom/nodyn: 'rom/nodyn' is missing a dynamic section\n");
  EXPECT_EQ(r.end.report, "the loader stopped: rom/nodyn: 'rom/nodyn' is missing a dynamic section");
}

// Each library's header is read into a page of its own, which is given back once the
// library is mapped: one one-page detach from the region manager per library loaded, before
// the program prints anything (every print of the loader's formatter maps a page too).
TEST(LoaderStartup, EveryHeaderPageIsGivenBack) {
  auto r = run(ld_guest("tests/ld/ld_greeter_shape"));
  ASSERT_EQ(r.exit_status, 0);
  int header_pages = 0;
  for (auto const &t : r.trace) {
    if (t.dest_kind == "log") break;
    if (t.dest_kind == "rm" && t.words.size() >= 3 && t.words[0] == 1 && t.words[2] == 0x1000 &&
        t.reply_label == 0)
      ++header_pages;
  }
  EXPECT_EQ(header_pages, 2);  // libfx_sup.so and libfx_c.so
}

// A library's dataspace is asked for its size once, when the file is opened: mapping its
// segments takes the size the file read then. Only the dataspaces of the files opened are
// asked at all (a pool dataspace never is).
TEST(LoaderStartup, EachLibraryDataspaceIsAskedForItsSizeOnce) {
  auto r = run(ld_guest("tests/ld/ld_greeter_shape"));
  ASSERT_EQ(r.exit_status, 0);
  std::map<std::uint64_t, int> infos;
  for (auto const &t : r.trace) {
    if (t.dest_kind == "log") break;
    if (t.dest_kind == "dataspace" && t.words.size() == 1 && t.words[0] == 2) ++infos[t.dest];
  }
  ASSERT_GE(infos.size(), 2u);  // libfx_sup.so and libfx_c.so at least
  for (auto const &[ds, n] : infos) EXPECT_EQ(n, 1) << "dataspace " << std::hex << ds;
}

}  // namespace
