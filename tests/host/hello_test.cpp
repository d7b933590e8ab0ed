// The freestanding hello program: console output, its log send and its parent signal.
#include "sim_fixture.hpp"

using namespace Vqsim;

TEST(Hello, PrintsAndExitsThroughTheParent) {
  Result r = Vqtest::run_guest("hello");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.console, "Hello from the guest (freestanding)\n");

  auto logs = Vqtest::to_kind(r, "log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].op, "send");
  EXPECT_EQ(logs[0].label, -13);
  EXPECT_EQ(logs[0].flags, 0x2000u);
  // The 36 text bytes are rounded up to whole 8-byte words, (36 + 7) / 8 = 5, and two words
  // precede them, so the send carries 7. The second of those holds the byte count, newline
  // included.
  ASSERT_EQ(logs[0].words.size(), 2u + (36 + 7) / 8);
  EXPECT_EQ(logs[0].words[0], 0u);
  EXPECT_EQ(logs[0].words[1], 36u);

  auto parent = Vqtest::to_kind(r, "parent");
  ASSERT_EQ(parent.size(), 1u);
  EXPECT_EQ(parent[0].op, "call");
  EXPECT_EQ(parent[0].label, 0x4002);
  EXPECT_EQ(parent[0].words, (std::vector<std::uint64_t>{0, 0, 0}));
  // Ended, not Reply: the run is over before this call gets an answer.
  EXPECT_EQ(parent[0].result, Trace_record::Result::Ended);
}
