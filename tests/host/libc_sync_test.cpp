// Semaphores, read-write locks and barriers of the thread library in C programs on our libc.
// Each case is a run of rom/tests/libc/sync_objects with the case name as its argument.
#include <gtest/gtest.h>

#include <string>

#include "sim_fixture.hpp"

namespace {

const char* const object_cases[] = {
    "sem_basics",   "sem_timedwait", "rwlock_kinds", "rwlock_holds", "rwlock_writer_waiting",
    "rwlock_failed_reads", "barrier", "options",
};

class LibcSyncCase : public testing::TestWithParam<const char*> {};

TEST_P(LibcSyncCase, PassesAndExitsWithZero) {
  auto r = Vqtest::run_guest("tests/libc/sync_objects", {GetParam()});
  EXPECT_EQ(r.console, std::string(GetParam()) + " ok\n");
  EXPECT_EQ(r.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Objects, LibcSyncCase, testing::ValuesIn(object_cases),
                         [](const testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param);
                         });

// A semaphore wait that must block is one down on the thread's own kernel semaphore with an
// absolute deadline (timeout word 0x8004) ending by timeout; deadlines in the past, even
// long past, end the same way at once instead of blocking for ever.
TEST(LibcSync, TimedSemaphoreWaitsAreDownsOnTheThreadSemaphore) {
  auto r = Vqtest::run_guest("tests/libc/sync_objects", {"sem_timedwait"});
  ASSERT_EQ(r.exit_status, 0);
  auto downs = Vqtest::to_kind(r, "semaphore");
  ASSERT_EQ(downs.size(), 3u);  // the 3 ms wait, a passed and a long-past deadline
  for (std::size_t i = 0; i < downs.size(); i++) {
    EXPECT_EQ(downs[i].dest, downs[0].dest);
    EXPECT_EQ(downs[i].label, -20);
    EXPECT_EQ(downs[i].timeout, 0x8004u);
    EXPECT_EQ(downs[i].result, Vqsim::Trace_record::Result::Error);
    EXPECT_EQ(downs[i].error, 3u);  // receive timeout
  }
  EXPECT_GT(downs[0].duration_us, 2900u);
  EXPECT_LE(downs[0].duration_us, 3000u);
  EXPECT_EQ(downs[1].duration_us, 0u);
  EXPECT_EQ(downs[2].duration_us, 0u);
}

}  // namespace
