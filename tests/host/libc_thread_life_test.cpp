// Real threads of the thread library, in rom/tests/libc/thread_life (the case name is its
// argument): creation through the manager thread, join, detach, exit, cancellation, clean-up,
// keys, scheduling, churn and stress, and the protocol as the IPC trace shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "sim_fixture.hpp"

namespace {

using Vqsim::Trace_record;

constexpr char const* program = "tests/libc/thread_life";

class LibcThreadLifeCase : public testing::TestWithParam<char const*> {};

TEST_P(LibcThreadLifeCase, PassesAndExitsWithZero) {
  auto r = Vqtest::run_guest(program, {GetParam()});
  EXPECT_EQ(r.console, std::string(GetParam()) + " ok\n");
  EXPECT_EQ(r.exit_status, 0) << r.end.report;
}

INSTANTIATE_TEST_SUITE_P(Cases, LibcThreadLifeCase,
                         testing::Values("create_join", "join_errors", "attributes", "sched_platform",
                                         "cleanup_keys", "cancel", "realtime_deadlines",
                                         "gsignal_wakes", "churn_small", "many_alive", "mutex_stress",
                                         "cond_producer_consumer"),
                         [](testing::TestParamInfo<char const*> const& i) { return std::string(i.param); });

bool is_request(Trace_record const& t, unsigned kind) {
  return t.label == 0 && t.flags == 0x2000 && t.words.size() == 5 && (t.words[1] & 0xffffffff) == kind &&
         t.dest_kind == "thread";
}

std::size_t count_if(Vqsim::Result const& r, auto pred) {
  return std::size_t(std::count_if(r.trace.begin(), r.trace.end(), pred));
}

// The first pthread_create starts the manager (its kernel thread and semaphore from the
// factory, registered with the signal server, diverted to the entry with ex_regs, run by
// the scheduler, named for the debugger) and asks it for the thread with a call; the join
// frees it with a send; exit asks the manager to stop the others and then kills it.
TEST(LibcThreadLife, CreateAndJoinSpeakTheManagerProtocol) {
  auto r = Vqtest::run_guest(program, {"create_join"});
  ASSERT_EQ(r.exit_status, 0) << r.console;
  auto const& tr = r.trace;
  auto create = std::find_if(tr.begin(), tr.end(), [](auto const& t) { return is_request(t, 0); });
  ASSERT_NE(create, tr.end());
  EXPECT_EQ(create->op, "call");
  std::uint64_t const manager = create->dest;
  unsigned const main_thread = create->thread;

  // Manager start, in the creating thread, before the request.
  std::vector<Trace_record> start;
  for (auto it = tr.begin(); it != create; ++it)
    if (it->thread == main_thread) start.push_back(*it);
  auto find = [&](auto pred) { return std::find_if(start.begin(), start.end(), pred); };
  auto made_thread = find([](auto const& t) {
    return t.dest_kind == "factory" && t.words == std::vector<std::uint64_t>{std::uint64_t(-12)};
  });
  ASSERT_NE(made_thread, start.end());
  ASSERT_EQ(made_thread->reply_items.size(), 1u);
  EXPECT_EQ(made_thread->reply_items[0].w1 & ~std::uint64_t{0xfff}, manager);
  auto made_sem = std::next(made_thread);
  EXPECT_EQ(made_sem->words, std::vector<std::uint64_t>{std::uint64_t(-20)});
  auto reg = std::next(made_sem);
  EXPECT_EQ(reg->dest_kind, "itas");
  EXPECT_EQ(reg->label, 0x400a);
  ASSERT_EQ(reg->words.size(), 2u);
  EXPECT_EQ(reg->words[0], 0u);
  EXPECT_EQ(reg->items.size(), 2u);
  auto own_flags = std::next(reg);
  EXPECT_EQ(own_flags->label, -12);
  EXPECT_EQ(own_flags->dest, 0xfffffffffffff800u);
  EXPECT_EQ(own_flags->words[0], 1u);
  auto divert = std::next(own_flags);
  EXPECT_EQ(divert->dest, manager);
  EXPECT_EQ(divert->words[0], 1u);  // ex_regs: pc = the entry, sp below three words
  auto run = std::next(divert);
  EXPECT_EQ(run->dest_kind, "scheduler");
  EXPECT_EQ(run->words, (std::vector<std::uint64_t>{1, 2, 0, 0xff000000, 1}));
  auto name = std::next(run);
  EXPECT_EQ(name->dest_kind, "debugger");
  ASSERT_EQ(name->words.size(), 3u);
  EXPECT_EQ(name->words[0], 0x100u);
  std::string n(reinterpret_cast<char const*>(&name->words[1]), 16);
  EXPECT_EQ(std::string(n.c_str()), "~thread_life");

  // The manager made the thread: a stack area of 0x1ff000 bytes, the dataspace attached
  // above the guard page, the kernel objects, run at priority 2.
  auto wait = std::find_if(tr.begin(), tr.end(), [](auto const& t) { return t.op == "wait"; });
  ASSERT_NE(wait, tr.end());
  unsigned const mgr_thread = wait->thread;
  auto reserve = std::find_if(tr.begin(), tr.end(), [&](auto const& t) {
    return t.thread == mgr_thread && t.dest_kind == "rm" && !t.words.empty() && t.words[0] == 3;
  });
  ASSERT_NE(reserve, tr.end());
  EXPECT_EQ(reserve->words[2], 0x1ff000u);
  auto alloc = std::find_if(reserve, tr.end(), [&](auto const& t) { return t.dest_kind == "mem_alloc"; });
  ASSERT_NE(alloc, tr.end());
  EXPECT_EQ(alloc->words[2], 0x1fe000u);
  auto attach = std::next(alloc);
  ASSERT_GE(attach->words.size(), 4u);
  EXPECT_EQ(attach->words[1], reserve->reply_words[0] + 0x1000);
  EXPECT_EQ(attach->words[3], 0x40006u);

  // Join: MGR_FREE with the handle, sent; process exit: a call with the status, then the
  // manager is cancelled out of its wait and deleted.
  auto free_req = std::find_if(tr.begin(), tr.end(), [](auto const& t) { return is_request(t, 1); });
  ASSERT_NE(free_req, tr.end());
  EXPECT_EQ(free_req->op, "send");
  auto exit_req = std::find_if(tr.begin(), tr.end(), [](auto const& t) { return is_request(t, 2); });
  ASSERT_NE(exit_req, tr.end());
  EXPECT_EQ(exit_req->op, "call");
  EXPECT_EQ(exit_req->words[2], 0u);
  auto kill = std::find_if(exit_req, tr.end(), [&](auto const& t) {
    return t.dest == manager && t.label == -12 && !t.words.empty() && t.words[0] == 0x10001;
  });
  ASSERT_NE(kill, tr.end());
  auto del = std::next(kill);
  EXPECT_EQ(del->dest_kind, "task");
  EXPECT_EQ(del->words, (std::vector<std::uint64_t>{1, 0xc0000000, manager | 0x3f}));
}

// Churn: every stack area reserved is freed, every kernel thread made is deleted, and the
// UTCB area of the launcher suffices (no kernel-user memory added).
TEST(LibcThreadLife, ChurnGivesBackEveryStackAndKernelObject) {
  auto r = Vqtest::run_guest(program, {"churn_small"});
  ASSERT_EQ(r.exit_status, 0) << r.console;
  auto rm_op = [](unsigned op) {
    return [op](auto const& t) {
      return t.dest_kind == "rm" && t.words.size() >= 2 && t.words[0] == op &&
             (op != 3 || t.words[2] == 0x1ff000);
    };
  };
  std::size_t reserved = count_if(r, rm_op(3)), freed = count_if(r, rm_op(4));
  EXPECT_EQ(reserved, 2u + 2 * 20);  // warm-up, 20 joined, 20 detached, the last one
  EXPECT_EQ(freed, reserved);  // stack areas are the only areas freed
  std::size_t made = count_if(r, [](auto const& t) {
    return t.dest_kind == "factory" && t.words == std::vector<std::uint64_t>{std::uint64_t(-12)};
  });
  EXPECT_EQ(made, 1u + reserved);  // and the manager
  EXPECT_EQ(count_if(r, [](auto const& t) { return t.dest_kind == "task" && !t.words.empty() && t.words[0] == 3; }),
            0u);
}

// Freeing a joined thread: its kernel thread and semaphore go in one task unmap (revoke and
// delete), the detached stack's pages and dataspace capability in one more (revoke): the
// memory flexpages tile the attachment exactly, in naturally aligned blocks, and the
// capability comes last; then the stack area is freed.
TEST(LibcThreadLife, FreeingAThreadUnmapsItsStackAndObjectsInOneCallEach) {
  auto r = Vqtest::run_guest(program, {"create_join"});
  ASSERT_EQ(r.exit_status, 0) << r.console;
  auto const& tr = r.trace;
  auto free_req = std::find_if(tr.begin(), tr.end(), [](auto const& t) { return is_request(t, 1); });
  ASSERT_NE(free_req, tr.end());
  auto detach = std::find_if(free_req, tr.end(), [](auto const& t) {
    return t.dest_kind == "rm" && !t.words.empty() && t.words[0] == 1;
  });
  ASSERT_NE(detach, tr.end());
  unsigned const mgr = detach->thread;
  std::vector<Trace_record> between, after;
  for (auto it = free_req; it != detach; ++it)
    if (it->thread == mgr) between.push_back(*it);
  for (auto it = std::next(detach); it != tr.end() && !(it->thread == mgr && it->op == "wait"); ++it)
    if (it->thread == mgr) after.push_back(*it);
  auto objects = std::find_if(between.rbegin(), between.rend(), [](auto const& t) {
    return t.dest_kind == "task" && t.words.size() >= 2 && t.words[1] == 0xc0000000u;
  });
  ASSERT_NE(objects, between.rend());
  EXPECT_EQ(objects->words.size(), 4u);  // operation, mask, thread, semaphore
  EXPECT_EQ(std::count_if(between.begin(), between.end(), [](auto const& t) { return t.dest_kind == "task"; }),
            1);
  ASSERT_GE(detach->reply_words.size(), 3u);
  std::uint64_t const start = detach->reply_words[0], size = detach->reply_words[1];
  EXPECT_EQ(size, 0x1fe000u);
  ASSERT_EQ(after.size(), 2u);
  auto unmap = after.begin();
  ASSERT_EQ(unmap->dest_kind, "task");
  ASSERT_GE(unmap->words.size(), 4u);
  EXPECT_EQ(unmap->words[1], 0x80000000u);
  std::uint64_t at = start;
  for (std::size_t i = 2; i + 1 < unmap->words.size(); ++i) {
    std::uint64_t fp = unmap->words[i], order = (fp >> 6) & 0x3f;
    EXPECT_EQ(fp & 0x30, 0x10u) << "memory flexpage " << i;
    EXPECT_EQ(fp & ~std::uint64_t{0xfff}, at) << i;
    EXPECT_EQ(at & ((std::uint64_t{1} << order) - 1), 0u) << "aligned " << i;
    at += std::uint64_t{1} << order;
  }
  EXPECT_EQ(at, start + size);
  std::uint64_t const ds_fp = unmap->words.back();
  EXPECT_EQ(ds_fp & ~std::uint64_t{0xfff}, detach->reply_words[2] & ~std::uint64_t{0xfff});
  EXPECT_EQ(ds_fp & 0x30, 0x30u);  // an object flexpage
  auto area = std::next(unmap);
  ASSERT_NE(area, after.end());
  EXPECT_EQ(area->dest_kind, "rm");
  EXPECT_EQ(area->words[0], 4u);
}

// More threads than the 62 UTCBs left in the launcher's area: the pool grows by one page
// (four UTCBs) at a time, each page reserved in the region manager and added to the task.
TEST(LibcThreadLife, UtcbPoolGrowsFourAtATime) {
  auto r = Vqtest::run_guest(program, {"many_alive"});
  ASSERT_EQ(r.exit_status, 0) << r.console;
  std::size_t added = 0;
  for (auto const& t : r.trace)
    if (t.dest_kind == "task" && t.words.size() == 2 && t.words[0] == 3) {
      EXPECT_EQ(t.words[1] & 0xfff, 0x316u);
      ++added;
    }
  EXPECT_EQ(added, 2u);  // 70 threads: 62 from the area, 8 from two new pages
}

// A kernel refusal is returned negated and leaves nothing behind.
TEST(LibcThreadLife, RefusedStartReturnsTheNegatedOutcome) {
  auto r = Vqtest::run_guest(program, {"create_refused"});
  EXPECT_EQ(r.console, "ERROR: could not start thread, run_thread returned -22\ncreate_refused ok\n");
  EXPECT_EQ(r.exit_status, 0);
}

// exit in a second thread ends the program with that status.
TEST(LibcThreadLife, ExitInASecondThreadEndsTheProgram) {
  auto r = Vqtest::run_guest(program, {"thread_exit_status"});
  EXPECT_EQ(r.console, "thread exits\n");
  EXPECT_EQ(r.exit_status, 7);
}

// pthread_exit in the initial thread waits for the others, then exits with 0 through exit.
TEST(LibcThreadLife, InitialThreadExitWaitsForTheOthers) {
  auto r = Vqtest::run_guest(program, {"main_exit_waits"});
  EXPECT_EQ(r.console, "main_exit_waits ok\nlast thread done\natexit runs\n");
  EXPECT_EQ(r.exit_status, 0);
}

// pthread_kill raises an exception in the target thread, not in the caller.
TEST(LibcThreadLife, KillRaisesAnExceptionInTheOtherThread) {
  auto r = Vqtest::run_guest(program, {"kill_other"});
  EXPECT_EQ(r.exit_status, 203);
  EXPECT_NE(r.end.report.find("exception raised in thread T3"), std::string::npos) << r.end.report;
  EXPECT_EQ(r.console.find("not reached"), std::string::npos);
}

// 10,000 joined and 10,000 detached threads, one after the other, end with the same free
// capability slots, heap and UTCBs.
TEST(LibcThreadLife, TwentyThousandThreadsLeaveNothingBehind) {
  Vqsim::Options o = Vqtest::guest(program, {"churn_large"});
  o.keep_trace = false;
  o.time_limit_s = 600;
  auto r = Vqtest::run(std::move(o));
  EXPECT_EQ(r.console, "churn_large ok\n");
  EXPECT_EQ(r.exit_status, 0);
}

}  // namespace
