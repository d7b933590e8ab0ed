// Host files a run must never read blindly: a PROGRAM that is a device, a pipe, a directory
// or a huge file, and the host paths a guest's own module list names for the fault report.
#include "sim_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "launcher/host_file.hpp"

using namespace Vqsim;
namespace fs = std::filesystem;

namespace {

class HostFiles : public ::testing::Test {
protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "vq-hostfiles-XXXXXX").string();
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir = t;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Sparse: one byte over the bound costs no disk space.
    int fd = ::open((dir / "huge").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(max_host_file + 1)), 0);
    ::close(fd);
    fs::copy_file(fs::path(VQ_ROM) / "hello", dir / "hello");
  }
  void TearDown() override { fs::remove_all(dir); }

  Result run(std::string program, std::vector<std::string> args = {}) {
    Options o;
    o.rom_dirs = {VQ_ROM};
    o.program = std::move(program);
    o.args = std::move(args);
    o.time_limit_s = 5;
    return Vqtest::run(o);
  }

  fs::path dir;
};

}  // namespace

TEST_F(HostFiles, ProgramIsASmallRegularFile) {
  struct {
    std::string path;
    char const* reason;
  } const cases[] = {
      {"/dev/zero", "is not a regular file"},
      {(dir / "fifo").string(), "is not a regular file"},  // opened without waiting for a writer
      {(dir / "huge").string(), "is too large"},
      {dir.string(), "is a directory"},
      {(dir / "missing").string(), "No such file"},
  };
  for (auto const& c : cases) {
    Result r = run(c.path);
    EXPECT_EQ(r.end.kind, Run_end::Kind::Launch_error) << c.path;
    EXPECT_EQ(r.exit_status, 207) << c.path;
    EXPECT_NE(r.end.report.find(c.reason), std::string::npos) << r.end.report;
  }
  // A regular file of a host path still runs.
  EXPECT_EQ(run((dir / "hello").string()).end.kind, Run_end::Kind::Exit);
}

// The fault report names addresses in loaded libraries from the loader's module list in
// guest memory; a name that is not in the rom namespace is not opened on the host.
TEST_F(HostFiles, FaultReportReadsSymbolsOnlyFromTheRom) {
  for (std::string name : {(dir / "fifo").string(), std::string("/dev/zero"), (dir / "hello").string(),
                           (dir / "huge").string(), std::string("/etc/hostname")}) {
    Result r = run("rom/tests/fake_modules", {name});
    EXPECT_EQ(r.exit_status, 201) << name;
    EXPECT_NE(r.end.report.find("page fault: execute at 0x12340010 in thread T1"), std::string::npos)
        << r.end.report;
  }
  Result r = run("rom/tests/fake_modules", {"rom/hello"});
  EXPECT_EQ(r.exit_status, 201);
  EXPECT_NE(r.end.report.find("at 0x12340010 <rom/hello+0x10> in thread T1"), std::string::npos) << r.end.report;
}
