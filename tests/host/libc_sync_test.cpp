// Semaphores, read-write locks, barriers and spin locks of the thread library in C programs
// on our libc: the calls in the initial thread (rom/tests/libc/sync_objects), cancellation of
// their waits and other cases between a few threads (sync_threads), and stress runs across
// threads (sync_stress).
#include <gtest/gtest.h>

#include <ostream>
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

const char* const thread_cases[] = {"waits", "pending", "untimed", "writer_gives_up",
                                    "exit_records"};

class LibcSyncThreads : public testing::TestWithParam<const char*> {};

TEST_P(LibcSyncThreads, PassesAndExitsWithZero) {
  auto r = Vqtest::run_guest("tests/libc/sync_threads", {GetParam()});
  EXPECT_EQ(r.console, std::string(GetParam()) + " ok\n");
  EXPECT_EQ(r.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, LibcSyncThreads, testing::ValuesIn(thread_cases),
                         [](const testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param);
                         });

// Six threads per run; invariants checked during the run and at its end. Spin locks run only
// round-robin: a busy wait never lets a lower-priority holder run on the one CPU.
struct Stress {
  const char* run;
  const char* schedule;
};

void PrintTo(const Stress& s, std::ostream* os) { *os << s.run << " " << s.schedule; }

const Stress stress_runs[] = {
    {"rwlock_readers", "rr"}, {"rwlock_readers", "prio"},
    {"rwlock_writers", "rr"}, {"rwlock_writers", "prio"},
    {"rwlock_writers_untracked", "rr"}, {"rwlock_writers_untracked", "prio"},
    {"sem_pool", "rr"}, {"sem_pool", "prio"},
    {"sem_producers", "rr"}, {"sem_producers", "prio"},
    {"barrier", "rr"}, {"barrier", "prio"},
    {"spin", "rr"}, {"spin", "prio"},
};

class LibcSyncStress : public testing::TestWithParam<Stress> {};

// The run passes; its threads really waited for each other (downs on their own kernel
// semaphores, except where they spin); and a second run repeats it exactly: same output,
// same instruction count, same IPCs.
TEST_P(LibcSyncStress, HoldsItsInvariantsAndRepeatsExactly) {
  const Stress& s = GetParam();
  auto a = Vqtest::run_guest("tests/libc/sync_stress", {s.run, s.schedule});
  ASSERT_EQ(a.exit_status, 0) << a.console;
  const std::string ok = std::string(s.run) + " ok\n";
  ASSERT_GE(a.console.size(), ok.size());
  EXPECT_EQ(a.console.substr(a.console.size() - ok.size()), ok);
  std::size_t downs = 0;
  for (auto const& t : Vqtest::to_kind(a, "semaphore"))
    if (t.label == -20) downs++;
  if (std::string(s.run) != "spin") EXPECT_GT(downs, 20u);

  auto b = Vqtest::run_guest("tests/libc/sync_stress", {s.run, s.schedule});
  EXPECT_EQ(b.console, a.console);
  EXPECT_EQ(b.instructions, a.instructions);
  ASSERT_EQ(b.trace.size(), a.trace.size());
  for (std::size_t i = 0; i < a.trace.size(); i++) {
    EXPECT_EQ(b.trace[i].label, a.trace[i].label) << "IPC " << i;
    EXPECT_EQ(b.trace[i].dest, a.trace[i].dest) << "IPC " << i;
    if (b.trace[i].label != a.trace[i].label) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, LibcSyncStress, testing::ValuesIn(stress_runs),
                         [](const testing::TestParamInfo<Stress>& i) {
                           return std::string(i.param.run) + "_" + i.param.schedule;
                         });

}  // namespace
