// The kernel models threads strictly enough to catch a wrong thread library: the exclusive
// monitor, page faults and exceptions delivered to guest pagers and exception handlers,
// threads set up without them, and the rights of capabilities.
#include <gtest/gtest-spi.h>

#include <cinttypes>
#include <cstring>

#include "sim_fixture.hpp"

using namespace Vqsim;

namespace {

Result scase(std::string name, double limit = 30) {
  auto o = Vqtest::guest("tests/strict_cases", {std::move(name)});
  o.time_limit_s = limit;
  Simulator sim(o);
  return sim.run();
}

std::vector<Trace_record> ops(Result const& r, std::string const& op) {
  std::vector<Trace_record> out;
  for (auto const& t : r.trace)
    if (t.op == op)
      out.push_back(t);
  return out;
}

}  // namespace

TEST(KernelMonitor, AnotherThreadsABAChangeFailsTheStoreExclusive) {
  Result r = scase("aba_threads");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << r.console;
  EXPECT_EQ(r.console, "aba-threads seen=1 store-exclusive=failed word=1\n");
}

TEST(KernelMonitor, StoresToTheGranuleAndKernelEntriesClearTheMark) {
  Result r = scase("aba_self");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << r.console;
  EXPECT_EQ(r.console,
            "plain stored\n"
            "same-value-restored failed\n"  // the value is back, the store happened
            "other-granule stored\n"
            "kernel-entry failed\n"
            "other-address failed\n"
            "word=4\n");
}

// The acquire and release forms (bytes, halfwords, words, pairs) keep the monitor's rules.
TEST(KernelMonitor, OrderedFormsOfEverySizeAreExclusives) {
  Result r = scase("ordered_forms");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << r.console;
  EXPECT_EQ(r.console,
            "untouched: b stored h stored w stored pair stored\n"
            "restored: b failed h failed w failed pair failed\n"
            "b=17 h=8193 w=805306369 pair=41,51\n");  // each stored once, plus one
}

// Two threads add 1 to one word 200000 times each with exclusive pairs that mostly
// succeed (plain, and acquire and release): preempted anywhere, they lose no update.
TEST(KernelMonitor, ExclusiveLoopsLoseNoUpdateUnderPreemption) {
  for (char const* c : {"llsc_count", "llsc_count_ordered"}) {
    Result r = scase(c);
    ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << c << ": " << r.end.report << r.console;
    EXPECT_EQ(r.console, "count 400000 of 400000\n") << c;
  }
}

TEST(KernelPager, AGuestPagerMapsFaultsAndAGuestHandlerResumesExceptions) {
  Result r = scase("pager");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << r.console;
  EXPECT_EQ(r.console,
            "page-fault addr=0x700000000 access=4 pc-in-worker=yes\n"
            "page-fault addr=0x700010008 access=2 pc-in-worker=yes\n"
            "exception kind=1 at-brk=yes sp=worker's insn=0xd4200060\n"
            "exception kind=2 at-brk=no sp=worker's insn=0x0\n"
            "exception kind=3 at-brk=no sp=other insn=0x0\n"
            "worker read 42, pager sees 1234\n");
  // What crossed the kernel boundary on the faulting thread's behalf.
  auto faults = ops(r, "page_fault");
  ASSERT_EQ(faults.size(), 2u);
  for (auto const& f : faults) {
    EXPECT_EQ(f.label, -2);
    ASSERT_EQ(f.words.size(), 3u);
    EXPECT_EQ(f.result, Trace_record::Result::Reply);
    EXPECT_EQ(f.reply_label, 0);
    ASSERT_EQ(f.reply_items.size(), 1u);
    EXPECT_EQ(f.reply_items[0].w0, 8u);
    EXPECT_EQ(f.reply_items[0].w1 & 0xfff, 0x316u);  // one page, memory, read and write
  }
  EXPECT_EQ(faults[0].words[0], 0x700000000u);
  EXPECT_EQ(faults[0].words[1], 4u);
  EXPECT_EQ(faults[1].words[0], 0x700010008u);
  EXPECT_EQ(faults[1].words[1], 2u);
  auto exc = ops(r, "exception");
  ASSERT_EQ(exc.size(), 3u);
  EXPECT_EQ(exc[0].label, -5);
  ASSERT_EQ(exc[0].words.size(), 4u);
  EXPECT_EQ(exc[0].words[0], 1u);
  ASSERT_EQ(exc[0].reply_words.size(), 2u);
  EXPECT_EQ(exc[0].reply_words[0], exc[0].words[1] + 4);  // resumed after the brk
  EXPECT_EQ(exc[1].words[0], 2u);
  ASSERT_EQ(exc[1].reply_words.size(), 2u);
  EXPECT_EQ(exc[1].reply_words[0], exc[1].words[1] + 4);  // resumed after the undefined one
  EXPECT_EQ(exc[2].words[0], 3u);
  for (auto const& e : exc)
    EXPECT_EQ(e.thread, faults[0].thread);
}

TEST(KernelPager, ACanceledFaultIpcIsRetriedByTheFaultingThread) {
  Result r = scase("pager_canceled");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << r.console;
  EXPECT_EQ(r.console,
            "cancel 0\n"
            "touched\n"
            "page-fault addr=0x700000000 access=4 pc-in-worker=yes\n"
            "page-fault addr=0x700000000 access=4 pc-in-worker=yes\n");
  auto faults = ops(r, "page_fault");
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].result, Trace_record::Result::Error);
  EXPECT_EQ(faults[0].error, 7u);  // receive canceled
  EXPECT_EQ(faults[1].result, Trace_record::Result::Reply);
}

TEST(KernelPager, AnExceptionRaisedInABlockedThreadIsTakenAfterItsCanceledCall) {
  Result r = scase("raise_other");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << r.console;
  EXPECT_EQ(r.console,
            "raise 0\n"
            "exception kind=3 pc=after-the-kernel-entry\n"
            "sleep -2007\n");  // the canceled receive's outcome survives the exception
}

struct Strict_fault {
  char const* name;
  Run_end::Kind kind;
  int status;
  char const* report;  // the whole line after "vqrun: " up to the pc, then its ending
  char const* ending;
};
void PrintTo(Strict_fault const& c, std::ostream* os) { *os << c.name; }

class KernelStrictFaults : public ::testing::TestWithParam<Strict_fault> {};

TEST_P(KernelStrictFaults, EndTheRunWithAReportNamingTheCause) {
  auto const& c = GetParam();
  Result r = scase(c.name, 5);
  EXPECT_EQ(r.end.kind, c.kind) << r.end.report;
  EXPECT_EQ(r.exit_status, c.status);
  EXPECT_EQ(r.end.report.rfind(c.report, 0), 0u) << r.end.report;
  std::string const ending = c.ending;
  ASSERT_GE(r.end.report.size(), ending.size()) << r.end.report;
  EXPECT_EQ(r.end.report.substr(r.end.report.size() - ending.size()), ending) << r.end.report;
  EXPECT_EQ(r.end.report.find('\n'), std::string::npos);
  EXPECT_EQ(r.console.find("touched"), std::string::npos);  // the access never completed
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelStrictFaults,
    ::testing::Values(
        Strict_fault{"no_pager", Run_end::Kind::Page_fault, 201, "page fault: read at 0x10 in thread T2, pc",
                     "<touch_low+0xc in rom/tests/strict_cases>: the thread has no pager"},
        Strict_fault{"self_pager", Run_end::Kind::Page_fault, 201, "page fault: read at 0x10 in thread T2, pc",
                     ": the thread is its own pager"},
        Strict_fault{"log_pager", Run_end::Kind::Page_fault, 201, "page fault: read at 0x10 in thread T2, pc",
                     ": its pager is a log object, not a thread"},
        Strict_fault{"pager_refuses", Run_end::Kind::Page_fault, 201,
                     "page fault: read at 0x700000000 in thread T3, pc", ": its pager T2 answered -14"},
        Strict_fault{"pager_deleted", Run_end::Kind::Page_fault, 201,
                     "page fault: read at 0x700000000 in thread T3, pc", ": its pager T2 is deleted"},
        Strict_fault{"pager_maps_nothing", Run_end::Kind::Page_fault, 201,
                     "page fault: read at 0x700000000 in thread T3, pc", ": its pager T2 replied without mapping it"},
        // The region manager paged the worker's stack; nobody takes its breakpoint.
        Strict_fault{"no_handler", Run_end::Kind::Exception, 203, "exception: breakpoint in thread T2 at pc",
                     "(instruction d4200120): the thread has no exception handler"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(KernelRights, ObjectsCheckTheRightsOfTheCapabilityUsed) {
  Result r = scase("rights");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << r.console;
  EXPECT_EQ(r.console,
            "dataspace 0\n"
            "send-read-only 0 rights=4\n"  // the receiver holds no more than was sent
            "map-write-through-read-only -1\n"
            "map-read-through-read-only 0\n"
            "map-write-through-full 0\n"
            "clear-through-read-only -1\n"
            "clear-through-full 0\n"
            // The region manager takes the dataspace item's rights as they come.
            "attach-rw-read-only-cap 0\n"
            "attach-rw-sent-read-only 0\n"
            "attach-rx-read-only-cap 0\n"
            "attach-r-sent-without-rights 0\n"  // reading needs no right
            "attach-rw-sent-rw 0\n"
            "bind-task-without-rights -1\n"
            "bind-task-read-only -1\n"
            "bind-task-full 0\n");
}

// An access across the end of mapped memory faults at the first unmapped byte; it never
// reads or writes the host memory behind the page.
TEST(KernelMemory, AnAccessStraddlingIntoUnmappedMemoryFaultsAtThePageBoundary) {
  for (char const* c : {"straddle_load", "straddle_store"}) {
    Result r = scase(c, 5);
    EXPECT_EQ(r.console, "attach 0\n") << c;
    EXPECT_EQ(r.exit_status, 201) << c;
    std::string const want = std::string("page fault: ") + (c == std::string("straddle_load") ? "read" : "write") +
                             " at 0x500001000 in thread T1 (main), pc";
    EXPECT_EQ(r.end.report.rfind(want, 0), 0u) << r.end.report;
  }
}

// Calls that break the system-call ABI on purpose: each is reported (counted, described,
// marked on its trace line) and still carried out as if the second argument and the buffer
// descriptor were 0 and the reserved destination bits clear.
TEST(KernelAbi, EveryCallThatBreaksTheSystemCallAbiIsReported) {
  auto o = Vqtest::guest("tests/strict_cases", {"abi"});
  o.abi_violations_expected = true;
  std::vector<std::string> sunk;
  o.abi_sink = [&](std::string const& note) { sunk.push_back(note); };
  Result r = Vqtest::run(o);
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << r.console;
  EXPECT_EQ(r.console,
            "second-1 1\nsecond-all-ones 1\ndest-bit-4 1\ndest-bit-10 1\nboth 1\n"
            "sleep-second-7 -2003\nbdr-5 1\nrepeated 10\nclean 1\n");
  struct Broken {
    char const* op;
    std::uint64_t dest;
    char const* what;
  };
  std::vector<Broken> want = {
      {"call", 0x1000, "second argument 0x1, not 0"},
      {"call", 0x1000, "second argument 0xffffffffffffffff, not 0"},
      {"call", 0x1000, "reserved destination bits 0x10 set"},
      {"call", 0x1000, "reserved destination bits 0x400 set"},
      {"call", 0x1000, "second argument 0x20, not 0; reserved destination bits 0x7f0 set"},
      {"sleep", VQ_INVALID_CAP, "second argument 0x7, not 0"},
      {"call", 0x1000, "buffer descriptor 0x5, not 0"},
  };
  for (int i = 0; i < 10; ++i)
    want.push_back({"call", 0x1000, "reserved destination bits 0x80 set"});

  std::vector<Trace_record> marked;
  for (auto const& t : r.trace)
    if (!t.abi.empty())
      marked.push_back(t);
  ASSERT_EQ(marked.size(), want.size());
  EXPECT_EQ(r.abi_violations, want.size());
  ASSERT_EQ(r.abi_notes.size(), Kernel::abi_notes_kept);  // the first few described
  EXPECT_EQ(sunk, r.abi_notes);
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(marked[i].op, want[i].op);
    EXPECT_EQ(marked[i].dest, want[i].dest);  // the destination without its reserved bits
    EXPECT_EQ(marked[i].abi, want[i].what);
    std::string line = marked[i].format_decoded();
    std::string marker = std::string(" !abi(") + want[i].what + ")";
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), marker.size())), marker) << line;
    if (i >= r.abi_notes.size())
      continue;
    char head[64];
    std::snprintf(head, sizeof head, "T1 (main) %s %#" PRIx64 " at pc 0x", want[i].op, want[i].dest);
    std::string const& n = r.abi_notes[i];
    EXPECT_EQ(n.rfind(head, 0), 0u) << n;
    EXPECT_NE(n.find("<__vq_sys_syscall+0 in rom/tests/strict_cases>, called from 0x"), std::string::npos) << n;
    EXPECT_NE(n.find("<case_abi+"), std::string::npos) << n;  // the call of the entry
    EXPECT_EQ(n.substr(n.size() - std::min(n.size(), std::strlen(want[i].what))), want[i].what) << n;
  }
  // The clean call after them carries no marker.
  auto eq = ops(r, "call");
  ASSERT_FALSE(eq.empty());
  EXPECT_TRUE(r.trace.back().abi.empty());
}

// Without a test expecting violations, a run that has any fails the test that made it.
TEST(KernelAbi, AnUnexpectedViolationFailsTheTest) {
  Result r;
  EXPECT_NONFATAL_FAILURE(r = Vqtest::run_guest("tests/strict_cases", {"abi"}), "broke the system-call ABI 17 time(s)");
  EXPECT_EQ(r.abi_violations, 17u);
}

// The runtime itself keeps to the ABI: the greeter's loop and libc programs with threads,
// files, memory mapping and signals make no violation.
TEST(KernelAbi, TheRuntimeMakesNoViolation) {
  struct Prog {
    char const* program;
    std::vector<std::string> args;
  };
  // (Every other guest run of the host tests is checked as well, through the ABI check.)
  for (Prog const& p : {Prog{"greeter", {}}, Prog{"tests/libc/hello_libc", {}},
                        Prog{"tests/libc/thread_life", {"cancel"}}, Prog{"tests/libc/sync_stress", {"sem_pool", "rr"}},
                        Prog{"tests/libc/sys_signal", {"masks"}}}) {
    auto o = Vqtest::guest(p.program, p.args);
    o.time_limit_s = 3;
    o.abi_violations_expected = true;  // counted here instead
    Result r = Vqtest::run(o);
    std::string notes;
    for (auto const& n : r.abi_notes)
      notes += "\n" + n;
    EXPECT_GT(r.ipcs, 20u) << p.program;
    EXPECT_EQ(r.abi_violations, 0u) << p.program << notes;
  }
}

// The map mask of a task unmap: bit 31 revokes from the own task (bit 30 with it deletes
// too); without bit 31 only mappings other tasks derived from the caller's would go, and
// there are none, so the own capability stays. A flexpage without rights revokes nothing.
TEST(KernelAbi, UnmapTouchesTheOwnTaskOnlyWithTheRevokeBit) {
  Result r = scase("unmap_mask");
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << r.console;
  EXPECT_EQ(r.console,
            "mask=0x0 made=0 unmap=0 kept=1\n"
            "mask=0x40000000 made=0 unmap=0 kept=1\n"
            "mask=0x2 made=0 unmap=0 kept=1\n"
            "mask=0x7fffffff made=0 unmap=0 kept=1\n"
            "mask=0x80000000 made=0 unmap=0 kept=0\n"
            "mask=0x80000002 made=0 unmap=0 kept=0\n"  // the loader's allocator adds bit 1
            "mask=0xc0000000 made=0 unmap=0 kept=0\n"
            "no-rights unmap=0 kept=1\n");
}
