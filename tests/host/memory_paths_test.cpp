// The CPU engine reaches guest memory through the host arena or, without one, through its
// page table alone: programs must not be able to tell. Each case runs both ways and must
// end alike, to the instruction: faults on unmapped and read-only pages, accesses across
// page boundaries, pages mapped twice, unmapped, cleared or handed to a guest pager, and the
// exclusive monitor.
#include "sim_fixture.hpp"

using namespace Vqsim;

namespace {

struct Paths_case {
  char const* program;
  char const* arg;
  double limit;  // virtual seconds
};
void PrintTo(Paths_case const& c, std::ostream* os) { *os << c.program << " " << c.arg; }

Result run(Paths_case const& c, bool arena) {
  auto o = Vqtest::guest(c.program, {c.arg});
  o.time_limit_s = c.limit;
  o.host_arena = arena;
  return Vqtest::run(o);
}

class MemoryPaths : public ::testing::TestWithParam<Paths_case> {};

}  // namespace

TEST_P(MemoryPaths, ArenaAndPageTableAgree) {
  Result a = run(GetParam(), true), t = run(GetParam(), false);
  EXPECT_EQ(a.end.kind, t.end.kind);
  EXPECT_EQ(a.end.report, t.end.report);
  EXPECT_EQ(a.exit_status, t.exit_status);
  EXPECT_EQ(a.console, t.console);
  EXPECT_EQ(a.instructions, t.instructions);
  EXPECT_EQ(a.ipcs, t.ipcs);
  EXPECT_EQ(a.trace.size(), t.trace.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryPaths,
    ::testing::Values(Paths_case{"tests/kernel_cases", "fault_read", 2}, Paths_case{"tests/kernel_cases", "fault_write", 2},
                      Paths_case{"tests/kernel_cases", "jump", 2}, Paths_case{"tests/strict_cases", "straddle_load", 2},
                      Paths_case{"tests/strict_cases", "straddle_store", 2}, Paths_case{"tests/strict_cases", "rights", 2},
                      Paths_case{"tests/strict_cases", "pager", 2}, Paths_case{"tests/strict_cases", "unmap_mask", 2},
                      Paths_case{"tests/strict_cases", "aba_self", 2}, Paths_case{"tests/strict_cases", "aba_threads", 2},
                      Paths_case{"tests/strict_cases", "ordered_forms", 2},
                      Paths_case{"tests/strict_cases", "llsc_count_ordered", 2},
                      Paths_case{"tests/libc/mem_cases", "mmap", 5}, Paths_case{"tests/libc/mem_cases", "munmap", 5},
                      Paths_case{"tests/libc/mem_cases", "mremap", 5}, Paths_case{"tests/libc/mem_cases", "malloc", 5},
                      Paths_case{"tests/cpu_cases", "xfail", 0.01}, Paths_case{"tests/cpu_cases", "xswap", 0.01},
                      Paths_case{"tests/cpu_cases", "ret_threads", 1}),
    [](auto const& info) {
      std::string n = std::string(info.param.program) + "_" + info.param.arg;
      for (char& ch : n)
        if (ch == '/')
          ch = '_';
      return n;
    });
