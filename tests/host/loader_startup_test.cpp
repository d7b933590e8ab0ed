// The real loader (rom/libloader.so) starting fixture programs: the start-up sequence as
// seen on the console, in the IPC trace and in the exit status.
#include <gtest/gtest.h>

#include "sim_fixture.hpp"

namespace {

// Libraries that live in the interpreter's directory are served from a second rom tree.
Vqsim::Options ld_guest(std::string program, std::vector<std::string> env = {}) {
  Vqsim::Options o = Vqtest::guest(std::move(program));
  o.rom_dirs.push_back(VQ_ROM "/../rom-ld");
  o.env = std::move(env);
  return o;
}

Vqsim::Result run(Vqsim::Options o) {
  Vqsim::Simulator sim(std::move(o));
  return sim.run();
}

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

}  // namespace
