// C++ across real threads, in rom/tests/cxx/thread_cxx: static-initialisation guards,
// exceptions and thread_local destructors.
#include <gtest/gtest.h>

#include <string>

#include "sim_fixture.hpp"

namespace {

Vqsim::Result run_case(char const* name) {
  Vqsim::Options o = Vqtest::guest("tests/cxx/thread_cxx", {name});
  o.rom_dirs.push_back(VQ_ROM "/../rom-cxx");
  return Vqtest::run(std::move(o));
}

class LibcThreadCxxCase : public testing::TestWithParam<char const*> {};

TEST_P(LibcThreadCxxCase, PassesAndExitsWithZero) {
  auto r = run_case(GetParam());
  EXPECT_EQ(r.console, std::string(GetParam()) + " ok\n");
  EXPECT_EQ(r.exit_status, 0) << r.end.report;
}

INSTANTIATE_TEST_SUITE_P(Cases, LibcThreadCxxCase, testing::Values("static_race", "exception", "thread_local"),
                         [](testing::TestParamInfo<char const*> const& i) { return std::string(i.param); });

// Four threads race for a function-static object whose constructor sleeps 5 ms: the three
// that lose wait in the guard's futex, each a down on its own semaphore, instead of spinning
// through the 5 ms (which would cost some 5 million instructions on the virtual clock).
TEST(LibcThreadCxx, RacingGuardsBlock) {
  auto r = run_case("static_race");
  ASSERT_EQ(r.exit_status, 0) << r.console;
  EXPECT_LT(r.instructions, 1000000u);
  std::size_t long_downs = 0;
  for (auto const& t : r.trace)
    if (t.dest_kind == "semaphore" && t.label == -20 && t.duration_us >= 4000) ++long_downs;
  EXPECT_GE(long_downs, 3u);
}

}  // namespace
