// What follows a fault's report: the instruction and a backtrace through frame records that
// the guest wrote and that may be anything.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sim_fixture.hpp"
#include "trace/fault_report.hpp"

namespace {

struct Stack_case {
  char const* what;
  char const* last;     // the backtrace's last line matches this
  unsigned frames;      // "#n" lines
};

class FaultBacktrace : public ::testing::TestWithParam<Stack_case> {};

TEST_P(FaultBacktrace, StopsWhereTheRecordsCannotBeTrusted) {
  Stack_case const& c = GetParam();
  auto r = Vqtest::run_guest("tests/kernel_cases", {c.what});
  ASSERT_EQ(r.exit_status, 203) << r.end.report;
  ASSERT_GE(r.fault_detail.size(), 2u);
  EXPECT_TRUE(std::regex_match(r.fault_detail[0], std::regex(R"(  0x[0-9a-f]+: brk #0x2)"))) << r.fault_detail[0];
  EXPECT_TRUE(std::regex_match(r.fault_detail[1], std::regex(R"(  #0 0x[0-9a-f]+ <break_with_fp\+0x[0-9a-f]+ in rom/tests/kernel_cases>)")))
      << r.fault_detail[1];
  // The caller comes from the link register: the function that stored no record does not
  // hide it.
  EXPECT_NE(r.fault_detail[2].find(" <case_" + std::string(c.what) + "+0x"), std::string::npos) << r.fault_detail[2];
  unsigned frames = 0;
  for (auto const& l : r.fault_detail)
    frames += l.rfind("  #", 0) == 0;
  EXPECT_EQ(frames, c.frames);
  EXPECT_TRUE(std::regex_match(r.fault_detail.back(), std::regex(c.last))) << r.fault_detail.back();
}

INSTANTIATE_TEST_SUITE_P(
    Fault, FaultBacktrace,
    ::testing::Values(
        // The caller from the link register, then the record nothing is mapped at.
        Stack_case{"frame_wild", R"(  \(frame record at 0x7ff0000 not readable\))", 2},
        // A record naming itself: its return address once, then the walk stops.
        Stack_case{"frame_loop", R"(  #2 0x[0-9a-f]+ <case_spin\+0 in rom/tests/kernel_cases>)", 3},
        // An endless chain upward: cut at the bound.
        Stack_case{"frame_chain", R"(  \(more frames not shown\))", Vqsim::max_frames},
        // A misaligned frame pointer is not followed at all.
        Stack_case{"frame_odd", R"(  #1 0x[0-9a-f]+ <case_frame_odd\+0x[0-9a-f]+ in rom/tests/kernel_cases>)", 2}),
    [](auto const& info) { return std::string(info.param.what); });

}  // namespace
