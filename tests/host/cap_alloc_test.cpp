// The capability-slot allocators in a guest (tests/guest/alloc_cases.cc): set-up from the
// environment, exhaustion and the hint, references and saturation, selectors outside the
// range, the task unmaps of free and release, the assertion stop, and two threads at once.
#include "guest_steps.hpp"
#include "sim_fixture.hpp"

using namespace Vqsim;

namespace {

// Runs one named case of the guest program in a simulator of its own, so no allocator state
// carries over from one case to the next.
Result acase(std::string name) {
  Simulator sim(Vqtest::guest("tests/alloc_cases", {std::move(name)}));
  return sim.run();
}

// ASSERT_EQ returns from this helper only, so after a bad ending the calling test still goes on to
// its console and trace checks.
void expect_exit(Result const& r) {
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << "\n" << r.console;
  EXPECT_EQ(r.exit_status, 0);
}

// Keeps the task-protocol messages in trace order. An unmap is one of these, so an empty result
// proves that none was sent.
std::vector<Trace_record> task_calls(std::vector<Trace_record> const& v) {
  std::vector<Trace_record> out;
  for (auto const& t : v)
    if (t.label == VQ_PROTO_TASK)
      out.push_back(t);
  return out;
}

constexpr std::uint64_t revoke_mask = 0x80000000;

}  // namespace

TEST(CapAllocSetup, LoaderThenLibcTakeTheirBlocksAndHandOver) {
  // The ranges follow from the sizes: 64 + 256 = 320 is where libc starts, and 320 + 4096 = 4416
  // is the first slot after it. A selector is the slot number shifted left by 12, so slot 64
  // prints as 0x40000.
  Result r = acase("setup");
  expect_exit(r);
  // The launcher's first free slot is 64: the loader takes 256, libc the next 4096.
  EXPECT_EQ(r.console,
            "first_free=64\n"
            "loader was-null=1 bias=64 capacity=256 hint=0 bits=1 first_free=320\n"
            "libc bias=320 capacity=4096 hint=0 first_free=4416 last=4415\n"
            "channel mask=0xff component=Cap_alloc subsystem=none level=1\n"
            "counters-zero=1\n"
            "hand-over 1 active-is-libc=1\n"
            "== early-slot sel=0x40000\n"
            "early slot 64 release=0 still-in-loader=1\n");
  // Handing the loader's slot to the counting allocator is ignored: no unmap either.
  EXPECT_TRUE(task_calls(r.trace).empty());
}

TEST(CapAllocSetup, SettingUpAgainFreesEveryCounter) {
  // The case prints non-zero counters first, so used=0 afterwards shows that they were cleared,
  // not that the memory was zero already.
  Result r = acase("setup-again");
  expect_exit(r);
  EXPECT_EQ(r.console, "before: 0 3 12 hint=0\nafter: used=0 first-again=1\n");
}

TEST(CapAllocExhaustion, EverySlotOnceThenInvalidAndTheHintFollowsFrees) {
  struct Row {
    char const* name;
    long capacity;
  } const rows[] = {{"exhaust-counting", 4096}, {"exhaust-bitmap", 256}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Result r = acase(row.name);
    expect_exit(r);
    // Slots count from 0 within the allocator, so the last is 4095 or 255. Freed slots come back
    // lowest first, whatever the order of the frees: the last slot is freed before 2, yet 2 is
    // handed out first. The hint drops to a freed slot, moves past an allocated one (17, then 18)
    // and ends at the capacity when the allocator is full.
    std::string n = std::to_string(row.capacity), last = std::to_string(row.capacity - 1);
    EXPECT_EQ(r.console, "allocated " + n + " of " + n + " in order, hint " + n +
                             "\n"
                             "full -1\n"
                             "free 17: hint 17\n"
                             "alloc 17 hint 18, then -1\n"
                             "free 10, 30: 10 30 -1\n"
                             "free last, 2: 2 " + last + " -1 hint " + n + "\n");
    EXPECT_TRUE(task_calls(r.trace).empty());
  }
}

TEST(CapAllocReferences, TakeAddsReleaseDropsAndFreesAtTheLast) {
  // A fresh slot's counter reads 2, not 1. The take makes it 3 and the first release returns 0 and
  // leaves 2; the release that finds 2 frees the slot, returns 1 and leaves 0. The bitmap
  // allocator counts nothing, so its release returns 0 and the slot stays allocated.
  Result r = acase("refs");
  expect_exit(r);
  EXPECT_EQ(r.console,
            "alloc 2 hint=1\n"
            "take 3\n"
            "release 0 2\n"
            "release 1 0 hint=0\n"
            "realloc same=1\n"
            "bitmap release 0 0 allocated=1\n");
}

TEST(CapAllocReferences, SaturatedCountersStayAndWarnOnceWhenTheChannelIsOn) {
  Result r = acase("saturate");
  expect_exit(r);
  // The counter sticks at 255: later takes and releases no longer move it, and the slot is not
  // freed by a release. Only the %w line differs between the channel settings.
  std::string const steady =
      "254 reached: 254\n"
      "%w"
      "after takes and releases: 255 freed=0\n"
      "free: 0\n";
  // Puts the warning in place of %w; an empty one removes the line, for the settings that silence
  // the channel. The text must keep its %w, as replace throws when find comes back with npos.
  auto block = [&](char const* head, std::string warning) {
    std::string s = std::string(head) + steady;
    s.replace(s.find("%w"), 2, warning);
    return s;
  };
  std::string const warn = "Warning: Reference counter of cap 0x3e8 now saturated!\n";
  EXPECT_EQ(r.console, block("-- mask=0xff level=1\n", "Cap_alloc: " + warn) +
                           block("-- mask=0x2 level=1\n", "") +
                           block("-- mask=0x2 level=3\n", "Cap_alloc: " + warn) +
                           block("-- mask=0xff level=0\n", "") +
                           block("-- mask=0x1 level=1\n", warn) +  // no component: no prefix
                           "Cap_alloc: Warning: Reference counter of cap 0x140 now saturated!\n");
  // Releases of saturated slots never unmap.
  EXPECT_TRUE(task_calls(r.trace).empty());
}

TEST(CapAllocRange, SelectorsOutsideTheRangeAreIgnored) {
  Result r = acase("range");
  expect_exit(r);
  EXPECT_EQ(r.console, "unchanged=1 released=0\n");
  // A selector that the allocator ignores must not be unmapped either, since the capability in it
  // belongs to someone else.
  EXPECT_TRUE(task_calls(r.trace).empty());
}

TEST(CapAllocUnmap, FreeAndReleaseUnmapFromAValidTaskOnly) {
  Result r = acase("unmap");
  expect_exit(r);
  // Output before the first step is left out of the comparison. If that step is missing, substr
  // throws and the test fails.
  EXPECT_EQ(r.console.substr(r.console.find("== release-invalid-task")),
            "== release-invalid-task sel=0x140000\n1\n"
            "== release-minus-2 sel=0x140000\n1\n"
            "== free-minus-2 sel=0x140000\n"
            "== release-own-task sel=0x140000\n0 1\n"
            "== free-own-task sel=0x140000\n0\n"
            "== flat-free sel=0x140000\n"
            "== flat-free-um sel=0x140000\nsemaphore 0 present 1 after 0\n"
            "== bitmap-free-own-task sel=0x40000\n"
            "== bitmap-free-invalid-task sel=0x40000\n"
            "== bitmap-release sel=0x40000\n0\n"
            "== end sel=0x0\n");
  struct Row {
    char const* step;
    bool unmaps;
    // Compared only in rows that expect an unmap; the zeros elsewhere are fillers.
    std::uint64_t dest, mask;
  } const rows[] = {
      {"release-invalid-task", false, 0, 0},
      // Release skips the unmap only for exactly the invalid selector; -2 is asked (and fails).
      {"release-minus-2", true, VQ_INVALID_CAP, revoke_mask},
      {"free-minus-2", false, 0, 0},  // free looks at bit 11 alone
      {"release-own-task", true, VQ_BASE_TASK_CAP, revoke_mask},
      {"free-own-task", true, VQ_BASE_TASK_CAP, 0xc0000000},
      {"flat-free", false, 0, 0},
      {"flat-free-um", true, VQ_BASE_TASK_CAP, revoke_mask},
      {"bitmap-free-own-task", true, VQ_BASE_TASK_CAP, revoke_mask | 2},
      {"bitmap-free-invalid-task", false, 0, 0},
      {"bitmap-release", false, 0, 0},
  };
  auto s = Vqtest::steps(r);
  for (Row const& row : rows) {
    SCOPED_TRACE(row.step);
    // Without this check, operator[] would create an empty step, and a row that expects no unmap
    // would pass though its step never ran.
    ASSERT_TRUE(s.count(row.step));
    auto calls = task_calls(s[row.step].ipcs);
    // flat-free-um also asks for capability equality (operation 2) around the unmap.
    std::erase_if(calls, [](Trace_record const& t) { return !t.words.empty() && t.words[0] == 2; });
    if (!row.unmaps) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    // Exactly one: release-own-task prints 0 and then 1, and only the release that frees the slot
    // may unmap.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "call");
    EXPECT_EQ(calls[0].dest, row.dest);
    // Operation 1, the mask, then the selector with 0x37 in its low bits, which the shift by 12
    // leaves free: slot 320 has selector 0x140000 and gives 0x140037.
    EXPECT_EQ(calls[0].words, (std::vector<std::uint64_t>{1, row.mask, s[row.step].sel | 0x37}));
    EXPECT_TRUE(calls[0].items.empty());
  }
}

TEST(CapAllocAssertion, FreeingAFreeSlotStopsTheThreadWithOneLine) {
  struct Row {
    char const* name;
    char const* before;
    // The text includes the header's path and line number, so moving one of these assertions
    // within its header means updating its row here.
    char const* line;
  } const rows[] = {
      {"assert-free", "freed once\n",
       "include/orvel/util/counting_cap_alloc:328: Assertion \"!_items[c].is_free()\" failed.\n"},
      {"assert-release", "released 1\n",
       "include/orvel/util/counting_cap_alloc:366: Assertion \"!_items[c].is_free()\" failed.\n"},
      {"assert-bitmap", "freed once\n",
       "include/orvel/util/bitmap_cap_alloc:92: Assertion \"_items.is_allocated(idx)\" failed.\n"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Result r = acase(row.name);
    // These runs end in an exception, so expect_exit does not apply.
    EXPECT_EQ(r.end.kind, Run_end::Kind::Exception) << r.end.report;
    EXPECT_EQ(r.exit_status, exit_exception);
    EXPECT_NE(r.end.report.find("exception raised in thread T1"), std::string::npos) << r.end.report;
    // The text in front shows that the first free or release went through and that the second one
    // hit the assertion.
    EXPECT_EQ(r.console, std::string(row.before) + row.line);
    // Must stop the test here: with fewer than two records, size() - 2 would wrap around and index
    // far outside the trace.
    ASSERT_GE(r.trace.size(), 2u);
    // One send-only write to the kernel console (slot 5) ...
    Trace_record const& write = r.trace[r.trace.size() - 2];
    EXPECT_EQ(write.op, "send");
    EXPECT_EQ(write.dest, VQ_BASE_LOG_CAP);
    EXPECT_EQ(write.flags, 0x2000u);
    EXPECT_EQ(Vqtest::console_text(write), row.line);
    // ... then an exception raised in the calling thread.
    Trace_record const& raise = r.trace.back();
    EXPECT_EQ(raise.dest, VQ_INVALID_CAP);
    EXPECT_EQ(raise.label, VQ_PROTO_THREAD);
    EXPECT_EQ(raise.words, (std::vector<std::uint64_t>{0x20001, ~0ull, ~0ull}));
    // The run ends inside this call, which is why it is the last record of the trace.
    EXPECT_EQ(raise.result, Trace_record::Result::Ended);
  }
}

TEST(CapAllocThreads, TwoThreadsNeverShareASlotOrLoseAReference) {
  // A shared counter of 2 is what a fresh allocation reads, so every take by the threads was
  // matched by a release; a lost update would leave another value.
  Result r = acase("threads");
  expect_exit(r);
  // Slots still in use: the shared one and the two threads'.
  EXPECT_EQ(r.console, "thread 0: 0\nthread 1: 0\nduplicates 0 0, shared counter 2, slots in use 3\n");
}
