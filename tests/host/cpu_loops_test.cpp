// Guest loops the CPU engine must bound by the instruction budget (the time limit and
// round-robin preemption reach them) and, where the guest only waits, run cheaply.
#include "sim_fixture.hpp"

#include <cstdlib>

using namespace Vqsim;

namespace {

constexpr double limit_s = 0.01;  // 10 ms of virtual time: 10 million instructions

Result ccase(std::string name, double limit = limit_s, bool count = false) {
  auto o = Vqtest::guest("tests/cpu_cases", {std::move(name)});
  o.time_limit_s = limit;
  o.count = count;
  return Vqtest::run(o);
}

// Instructions of thread `label` ("T1") from the --count lines.
std::uint64_t thread_instructions(Result const& r, std::string const& label) {
  for (auto const& l : r.counts)
    if (l.rfind("count: " + label + " ", 0) == 0) {
      auto at = l.find("instructions=");
      return at == std::string::npos ? 0 : std::strtoull(l.c_str() + at + 13, nullptr, 10);
    }
  ADD_FAILURE() << "no count line for " << label;
  return 0;
}

struct Loop {
  char const* name;
  bool waits;  // the loop only waits: it may cost its slices without executing them
};
void PrintTo(Loop const& c, std::ostream* os) { *os << c.name; }

class EndlessLoops : public ::testing::TestWithParam<Loop> {};

}  // namespace

// Every endless loop ends at the time limit, whatever branch closes it; a loop that only
// waits (wfi, wfe, yield, exclusive accesses that change nothing) gives up its slices
// instead of executing them.
TEST_P(EndlessLoops, EndAtTheTimeLimit) {
  Loop const& c = GetParam();
  Result r = ccase(c.name);
  EXPECT_EQ(r.end.kind, Run_end::Kind::Time_limit) << r.end.report;
  EXPECT_EQ(r.exit_status, 205);
  std::uint64_t budget = std::uint64_t(limit_s * 1e9);
  if (c.waits)
    EXPECT_LT(r.instructions, budget / 100) << "a waiting loop executed its slices";
  else
    EXPECT_GE(r.instructions, budget - 100);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndlessLoops,
                         ::testing::Values(Loop{"ret", false}, Loop{"br", false}, Loop{"blr", false},
                                           Loop{"rsb", false}, Loop{"xadd", false}, Loop{"wfi", true},
                                           Loop{"wfe", true}, Loop{"yield", true}, Loop{"xfail", true},
                                           Loop{"xswap", true}, Loop{"xspin", true}),
                         [](auto const& info) { return std::string(info.param.name); });

// Round-robin preemption reaches two threads that loop only through ret.
TEST(CpuLoops, ThreadsInRetLoopsShareTheCpu) {
  Result r = ccase("ret_threads", 1);
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report;
  EXPECT_EQ(r.console, "both-ran yes\n");
}

// A thread waiting in wfi costs time, not instructions, and the other thread of its
// priority still gets its slices.
TEST(CpuLoops, WaitingThreadLeavesItsSlicesIdle) {
  Result r = ccase("wfi_shares", 1, true);
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report;
  EXPECT_LT(thread_instructions(r, "T1"), 20000u);    // main: a few per slice
  EXPECT_GT(thread_instructions(r, "T2"), 900000u);   // the worker: its half of 2 ms
}
