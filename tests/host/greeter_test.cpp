// The greeter on the real chain (loader, libc, libsupc++) under the virtual clock: its line
// once a second, each sleep one kernel timeout of 999424 µs, lazy or immediate binding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_fixture.hpp"

namespace {

constexpr char kLine[] = "Hi World! (shared)\n";

Vqsim::Result run_greeter(std::vector<std::string> env, double seconds) {
  Vqsim::Options o = Vqtest::guest("greeter");
  o.env = std::move(env);
  o.time_limit_s = seconds;
  Vqsim::Simulator sim(std::move(o));
  return sim.run();
}

std::string lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kLine;
  return s;
}

struct Greeter_case {
  char const *name;
  std::vector<std::string> env;
};

class GreeterRun : public ::testing::TestWithParam<Greeter_case> {};

TEST_P(GreeterRun, OneLineASecondEachSleepOneKernelTimeout) {
  auto r = run_greeter(GetParam().env, 3.5);
  EXPECT_EQ(r.end.kind, Vqsim::Run_end::Kind::Time_limit) << r.end.report;
  EXPECT_EQ(r.console, lines(4));
  std::vector<std::uint64_t> writes;
  int sleeps = 0;
  for (auto const &t : r.trace) {
    if (t.dest_kind == "log" && t.op == "send") writes.push_back(t.time_us);
    if (t.op != "sleep") continue;
    ++sleeps;
    // One second: 976 * 2^10 microseconds, ended by the receive timeout.
    EXPECT_EQ(t.timeout, 0x2bd0u);
    EXPECT_EQ(t.error, 3u) << t.format();
    EXPECT_EQ(t.duration_us, 999424u) << t.format();
  }
  // The fourth sleep is still running when the time limit ends the run.
  EXPECT_EQ(sleeps, 3);
  ASSERT_EQ(writes.size(), 4u);
  for (size_t i = 1; i < writes.size(); ++i) {
    EXPECT_GE(writes[i] - writes[i - 1], 999424u);
    EXPECT_LE(writes[i] - writes[i - 1], 999424u + 20) << "the loop takes a few microseconds";
  }
}

INSTANTIATE_TEST_SUITE_P(Greeter, GreeterRun,
                         ::testing::Values(Greeter_case{"lazy", {}},
                                           Greeter_case{"bind_now", {"LD_BIND_NOW=1"}},
                                           Greeter_case{"args_ignored", {"HOME=/", "X=1"}}),
                         [](auto const &info) { return std::string(info.param.name); });

// Lazily, puts and sleep are bound at their first calls, in the loop; with LD_BIND_NOW
// every slot is bound before the program starts.
TEST(Greeter, BindNowMovesTheBindingsBeforeTheProgram) {
  auto lazy = run_greeter({"LD_DEBUG=bindings"}, 1.5);
  auto first = lazy.console.find(kLine);
  ASSERT_NE(first, std::string::npos) << lazy.console;
  EXPECT_NE(lazy.console.rfind("resolve function: puts", first), std::string::npos);
  EXPECT_NE(lazy.console.find("resolve function: sleep", first), std::string::npos);
  auto now = run_greeter({"LD_DEBUG=bindings", "LD_BIND_NOW="}, 1.5);
  EXPECT_EQ(now.console.find("resolve function:"), std::string::npos);
  EXPECT_NE(now.console.find(kLine), std::string::npos);
}

}  // namespace
