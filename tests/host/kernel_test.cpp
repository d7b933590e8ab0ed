// Kernel behaviour as guest programs see it: timeouts, IPC errors, the meta protocol,
// threads and thread IPC, semaphores, preemption, and the fault reports that end a run.
#include "sim_fixture.hpp"

#include <algorithm>

using namespace Vqsim;

namespace {

// Runs one case of the guest program, chosen by its first argument. The limit is in seconds, and a
// guest still running then ends with a time limit report instead of hanging the test.
Result kcase(std::string name, double limit = 30) {
  auto o = Vqtest::guest("tests/kernel_cases", {std::move(name)});
  o.time_limit_s = limit;
  Simulator sim(o);
  return sim.run();
}

// Copies the sleep records in trace order, so index i is the i-th sleep of the run, whichever
// thread made it.
std::vector<Trace_record> sleeps(Result const& r) {
  std::vector<Trace_record> s;
  for (auto const& t : r.trace)
    if (t.op == "sleep")
      s.push_back(t);
  return s;
}

}  // namespace

TEST(KernelTimeouts, RelativeZeroAndAbsoluteDeadlines) {
  Result r = kcase("timeouts");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << r.console;
  EXPECT_EQ(r.console,
            "relative -2003 on-time\n"
            "zero -2003 immediate\n"
            "absolute -2003 on-time\n"
            "absolute-past -2003\n"
            "second -2003\n");
  auto s = sleeps(r);
  ASSERT_EQ(s.size(), 5u);
  // The low ten bits are a mantissa and the bits above them a power of two: 0x3e8 is 1000 * 2^0 =
  // 1000 us. The fifth sleep's 0x2bd0 is 976 * 2^10 = 999424 us, the closest this form gets to one
  // second from below.
  EXPECT_EQ(s[0].timeout, 0x3e8u);
  EXPECT_EQ(s[0].duration_us, 1000u);
  EXPECT_EQ(s[1].duration_us, 0u);
  EXPECT_EQ(s[3].duration_us, 0u);  // a deadline in the past expires at once
  EXPECT_EQ(s[4].timeout, 0x2bd0u);
  EXPECT_EQ(s[4].duration_us, 999424u);
  for (auto const& t : s) {
    EXPECT_EQ(t.result, Trace_record::Result::Error);
    // The guest prints an IPC error as -2000 minus this code, so 3 here is the -2003 on each
    // console line.
    EXPECT_EQ(t.error, 3u);
  }
}

TEST(KernelIpc, ErrorCodesInTheUtcbErrorWord) {
  Result r = kcase("errors");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report;
  // The -20xx results are IPC error codes, such as 4 for an empty slot. The last two lie outside
  // that range and so are not IPC errors.
  EXPECT_EQ(r.console,
            "empty-slot -2004\n"
            "invalid -2004\n"
            "overflow -2008\n"
            "reply-nobody -2004\n"
            "unknown-op -38\n"
            "wrong-proto -39\n");
}

TEST(KernelMeta, EveryObjectNamesItsProtocol) {
  Result r = kcase("meta");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report;
  // Each line holds the call's result, the protocol number, its name and the ns value. Protocol
  // numbers are not unique: mem_alloc and factory both answer -15 and differ only in name.
  EXPECT_EQ(r.console,
            "parent 0 16386 Orvel::Parent ns=0\n"
            "rm 0 16389 Orvel::Rm ns=0\n"
            "mem_alloc 0 -15 Orvel::Mem_alloc ns=0\n"
            "log 0 -13 Vq::Log ns=0\n"
            "thread 0 -12 Vq::Thread ns=0\n"
            "factory 0 -15 Vq::Factory ns=0\n"
            "scheduler 0 -14 Vq::Scheduler ns=0\n"
            "itas 0 16394 Orvel::Itas ns=0\n"
            "task 0 -11 Vq::Task ns=0\n"
            "debugger 0 -23 Vq::Debugger ns=0\n"
            "rom 0 16385 Orvel::Namespace ns=1\n");
}

TEST(KernelThreads, CreateBindStartAndCallAServerThread) {
  Result r = kcase("threads");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << r.console;
  // Call i gets back 10 * i + 1 and 40 + i, so an answer that belongs to another call would show:
  // call 2 must yield 21 and 42.
  EXPECT_EQ(r.console,
            "start 0 0 0 0\n"
            "call 0 -> 1 40\n"
            "call 1 -> 11 41\n"
            "call 2 -> 21 42\n"
            "send-not-waiting -2002\n");
  // The server thread's side: an open wait, then reply-and-wait for each call.
  std::vector<std::string> ops;
  for (auto const& t : r.trace)
    if (t.thread == 2)
      ops.push_back(t.op);
  // The size check must stop the test before the indexing below. It is a lower bound, as only the
  // server's first three operations are compared.
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(ops[0], "wait");
  EXPECT_EQ(ops[1], "reply_wait");
  EXPECT_EQ(ops[2], "reply_wait");
}

TEST(KernelSemaphore, DownTimesOutAtTheDeadlineAndCountsTriggers) {
  Result r = kcase("semaphore");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report;
  EXPECT_EQ(r.console, "create 0\ndown-deadline -2003\ndown-1 0\ndown-2 0\n");
  // Takes the first call on a semaphore, which has to be the down with the deadline. A semaphore
  // call added ahead of it in the guest case would make the checks below look at the wrong record.
  auto it = std::find_if(r.trace.begin(), r.trace.end(),
                         [](Trace_record const& t) { return t.dest_kind == "semaphore" && t.op == "call"; });
  ASSERT_NE(it, r.trace.end());
  EXPECT_EQ(it->timeout, 0x8004u);
  EXPECT_EQ(it->duration_us, 2000u);
}

TEST(KernelScheduling, EqualPrioritiesShareTheCpu) {
  Result r = kcase("preempt");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report;
  // Looks only for the verdict, so other console text does not matter to this test.
  EXPECT_NE(r.console.find("both-ran yes"), std::string::npos) << r.console;
}

TEST(KernelScheduling, AHigherPriorityThreadPreemptsAtItsDeadline) {
  Result r = kcase("priority");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report;
  EXPECT_NE(r.console.find("preempted-at-deadline yes"), std::string::npos) << r.console;
}

TEST(KernelThreads, ExRegsCancelEndsABlockedReceive) {
  Result r = kcase("cancel");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report;
  // -2007 is IPC error 7, a canceled receive, which tells this wakeup from a timeout's -2003.
  EXPECT_EQ(r.console, "start 0 0 0 0\nex_regs-cancel 0\nsleeper-got -2007\n");
}

TEST(KernelThreads, DeletingAThreadAbortsItsCallersAndFreesItsUtcb) {
  Result r = kcase("delete");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report;
  // A client already waiting on the thread when it is deleted gets -2015, while a call made
  // afterwards gets -2004, the same as for an empty slot.
  EXPECT_EQ(r.console,
            "start 0 0 0 0\nstart 0 0 0 0\nunmap 0\nclient-got -2015 free-marker 0\ncall-deleted -2004\n");
}

TEST(KernelTask, CapEqualityKernelUserMemoryAndBindRules) {
  Result r = kcase("task_ops");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report;
  // Refusals keep two codes apart: binding to memory already in use answers -16, while the other
  // refused requests here answer -22.
  EXPECT_EQ(r.console,
            "same 1\ndifferent 0\nempty 0\nkumem 0\nkumem-again -22\nbind-kumem 0\nbind-not-kumem -22\n"
            "bind-used -16\nrun-bad-prio -22\n");
}

TEST(KernelObjects, FactoryInterruptSemaphoreSchedulerAndDebugger) {
  Result r = kcase("objects");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report;
  // A down on an empty semaphore with a zero timeout does not block; it fails with the ordinary
  // timeout error, -2003.
  EXPECT_EQ(r.console,
            "factory-unknown -38\nirq 0 sem 0\nirq-wait-pending 0\nirq-bind 0\nsem-after-irq 0\n"
            "sem-empty-zero-timeout -2003\nrun-unbound -22\nrun-cpu1 -22\ndebugger text\n");
}

TEST(KernelObjects, DebuggerNamesThreadsInReports) {
  Result r = kcase("named_brk");
  // 203 is the status of a run ended by an exception; the report must then show the given name
  // where an unnamed first thread has "main".
  EXPECT_EQ(r.exit_status, 203);
  EXPECT_NE(r.end.report.find("T1 (worker-x)"), std::string::npos) << r.end.report;
}

namespace {
// One way for a run to end. The name picks the guest case and also becomes the test's suffix, so
// it may hold only letters, digits and underscores and must be unique. report_part may stand
// anywhere in the report.
struct Fault_case {
  char const* name;
  Run_end::Kind kind;
  int status;
  char const* report_part;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the
// struct's raw bytes, pointers included.
void PrintTo(Fault_case const& c, std::ostream* os) { *os << c.name; }

class KernelFaults : public ::testing::TestWithParam<Fault_case> {};
}  // namespace

TEST_P(KernelFaults, EndTheRunWithOneLineAndADistinctStatus) {
  auto const& c = GetParam();
  // The spin case ends only when the limit expires, so these two seconds are its whole running
  // time. The other cases must reach their own end sooner, or they would report a time limit
  // instead.
  Result r = kcase(c.name, 2);
  EXPECT_EQ(r.end.kind, c.kind) << r.end.report;
  EXPECT_EQ(r.exit_status, c.status);
  EXPECT_NE(r.end.report.find(c.report_part), std::string::npos) << r.end.report;
  EXPECT_EQ(r.end.report.find('\n'), std::string::npos);
}

// Kind and status go together, but brk and raise share Exception and 203, so only the report text
// tells them apart. Likewise the three page faults differ in access and address.
INSTANTIATE_TEST_SUITE_P(
    Cases, KernelFaults,
    ::testing::Values(
        Fault_case{"fault_read", Run_end::Kind::Page_fault, 201, "page fault: read at 0x10 in thread T1 (main), pc"},
        Fault_case{"fault_write", Run_end::Kind::Page_fault, 201, "page fault: write at 0xb0000100"},
        Fault_case{"undef", Run_end::Kind::Undefined_instruction, 202, "undefined instruction in thread T1 (main)"},
        Fault_case{"brk", Run_end::Kind::Exception, 203, "breakpoint"},
        Fault_case{"raise", Run_end::Kind::Exception, 203, "exception raised in thread T1 (main)"},
        Fault_case{"deadlock", Run_end::Kind::Deadlock, 204, "deadlock"},
        Fault_case{"spin", Run_end::Kind::Time_limit, 205, "time limit"},
        Fault_case{"jump", Run_end::Kind::Page_fault, 201, "page fault: execute at 0x12345678"}),
    [](auto const& info) { return std::string(info.param.name); });

// There is no debugger to stop in: entering it says so on the console, answers 0 and the
// program goes on to its exit.
TEST(KernelObjects, EnteringTheDebuggerReportsAndReturns) {
  Result r = kcase("debugger");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report;
  EXPECT_EQ(r.exit_status, 0);
  // rfind with position 0 matches only at the start. The pc digits are not fixed, so the text is
  // checked from both ends, and the newline count below shows that it is a single line.
  EXPECT_EQ(r.console.rfind("vqrun: entered the kernel debugger (thread T1 (main), pc 0x", 0), 0u) << r.console;
  EXPECT_TRUE(r.console.ends_with("); continuing\n")) << r.console;
  EXPECT_EQ(std::count(r.console.begin(), r.console.end(), '\n'), 1);
  auto calls = Vqtest::to_kind(r, "debugger");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].result, Trace_record::Result::Reply);
  EXPECT_EQ(calls[0].reply_label, 0);
}

// A plain test beside the parameterized ones: those run under Cases/KernelFaults, so the filter
// KernelFaults.* selects this test alone.
TEST(KernelFaults, ReportNamesTheNearestSymbol) {
  Result r = kcase("fault_read");
  EXPECT_NE(r.end.report.find("<case_fault_read+"), std::string::npos) << r.end.report;
}
