// The thread library in the initial thread of a C program on our libc: start-up state and
// hand-over, mutexes, conditions, once, keys, clean-up handlers and spin locks. Each case
// is a run of rom/tests/libc/thread_objects with the case name as its argument.
#include <gtest/gtest.h>

#include <string>

#include "sim_fixture.hpp"

namespace {

struct Case {
  const char* name;
  const char* extra_output;  // besides "<name> ok\n"
};

const Case cases[] = {
    {"startup", ""},
    {"mutex_kinds", ""},
    {"mutex_recursive", ""},
    {"mutex_errorcheck", ""},
    {"attributes", ""},
    {"mutex_timedlock", ""},
    {"cond_timedwait", ""},
    {"once", ""},
    {"keys", ""},
    {"cleanup", ""},
    {"spin", ""},
    {"stdio_locks", "inside the lock\n"},
    {"utcb_pool", ""},
};

class LibcThreadCase : public testing::TestWithParam<Case> {};

TEST_P(LibcThreadCase, PassesAndExitsWithZero) {
  const Case& c = GetParam();
  auto r = Vqtest::run_guest("tests/libc/thread_objects", {c.name});
  EXPECT_EQ(r.console, std::string(c.extra_output) + c.name + " ok\n");
  EXPECT_EQ(r.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LibcThreadCase, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The initial thread's pthread_exit runs the key destructors (a destructor that stores its
// value again is called again, four passes at most) and then exits the process with 0,
// running the atexit handlers and flushing stdio.
TEST(LibcThread, InitialThreadExitRunsDestructorsAtMostFourPasses) {
  auto r = Vqtest::run_guest("tests/libc/thread_objects", {"key_destructors"});
  EXPECT_EQ(r.console, "destructor calls 4 1\nkey_destructors ok\n");
  EXPECT_EQ(r.exit_status, 0);
}

// Start-up creates one kernel semaphore for the initial thread through the factory
// (protocol -20), and a timed wait is one down on it with an absolute deadline (timeout word
// 0x8004) that ends by timeout at that deadline.
TEST(LibcThread, TimedWaitsBlockOnTheThreadSemaphoreUntilTheDeadline) {
  auto r = Vqtest::run_guest("tests/libc/thread_objects", {"cond_timedwait"});
  ASSERT_EQ(r.exit_status, 0);
  // The loader makes its own semaphore first; the thread library's is the last one made.
  std::uint64_t sem = 0;
  for (auto const& t : Vqtest::to_kind(r, "factory"))
    if (t.words.size() == 1 && t.words[0] == static_cast<std::uint64_t>(-20) &&
        t.reply_items.size() == 1)
      sem = t.reply_items[0].w1 & ~std::uint64_t{0xfff};
  ASSERT_NE(sem, 0u);

  auto downs = Vqtest::to_kind(r, "semaphore");
  ASSERT_EQ(downs.size(), 2u);  // the 4 ms and the 2 ms wait, nothing else
  const std::uint64_t waits[] = {4000, 2000};
  for (std::size_t i = 0; i < downs.size(); i++) {
    EXPECT_EQ(downs[i].dest, sem);
    EXPECT_EQ(downs[i].label, -20);
    EXPECT_EQ(downs[i].timeout, 0x8004u);
    EXPECT_EQ(downs[i].result, Vqsim::Trace_record::Result::Error);
    EXPECT_EQ(downs[i].error, 3u);  // receive timeout
    EXPECT_LE(downs[i].duration_us, waits[i]);
    EXPECT_GT(downs[i].duration_us, waits[i] - 100);
  }
}

}  // namespace
