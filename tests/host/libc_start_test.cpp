// Start-up and exit of programs on our C library (rom/tests/libc/start_cases, the case as
// argv[1]): the exit path and its order against stdio and the parent, _exit and abort, the
// failure messages and their stall, the module iteration of unwinders, and the capability
// slots the initialisers hand out.
#include <elf.h>
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest_steps.hpp"
#include "sim_fixture.hpp"

namespace {

// Each test boots the same guest program with a case name and checks the finished run from the
// outside: its console text, the way it ended and the trace of its IPCs. The helpers pick the
// console writes out of the trace, so that tests can see how output was split into writes and
// where it falls relative to the call to the parent. The module tests also read program headers
// from the ELF files on the host and build the expected guest output from them. Every test starts
// its own simulator, so no state passes between cases.
const std::string Program = "rom/tests/libc/start_cases";

// The limit is in seconds and only bounds programs that exit by themselves. The failure cases
// never exit, so they pass a short limit and expect the run to end by it.
Vqsim::Result run(std::string const& which, double time_limit_s = 30) {
  auto o = Vqtest::guest("tests/libc/start_cases", {which});
  o.time_limit_s = time_limit_s;
  Vqsim::Simulator sim(o);
  return sim.run();
}

// A plain function, so that it can be handed to last_index as the predicate as well as called
// directly.
bool is_log_write(Vqsim::Trace_record const& t) { return Vqtest::is_console_write(t); }
std::string log_text(Vqsim::Trace_record const& t) { return Vqtest::console_text(t); }

// One entry per write, in trace order. Unlike r.console, which joins the text, this shows where
// one write ends and the next begins.
std::vector<std::string> log_texts(Vqsim::Result const& r) {
  std::vector<std::string> out;
  for (auto const& t : r.trace)
    if (is_log_write(t))
      out.push_back(log_text(t));
  return out;
}

// Index of the last trace record satisfying `pred`, or -1.
template <class Pred>
long last_index(Vqsim::Result const& r, Pred pred) {
  // The counter is signed so that it can pass zero and end the loop; an empty trace starts it at
  // -1 and goes straight to the final return.
  for (long i = long(r.trace.size()) - 1; i >= 0; --i)
    if (pred(r.trace[i]))
      return i;
  return -1;
}

// The program headers of a file in the rom.
std::vector<Elf64_Phdr> program_headers(std::string const& rom_path) {
  // The first four characters, "rom/", are the guest's name for the directory VQ_ROM:
  // "rom/libc.so" is read from VQ_ROM "/libc.so".
  std::ifstream f(std::string(VQ_ROM) + "/" + rom_path.substr(4), std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves the string empty and also ends here, so callers must check
  // for an empty result.
  if (data.size() < sizeof(Elf64_Ehdr))
    return {};
  auto const* eh = reinterpret_cast<Elf64_Ehdr const*>(data.data());
  std::vector<Elf64_Phdr> out(eh->e_phnum);
  // Copying bytes puts no demand on the alignment of the table inside the string.
  for (unsigned i = 0; i < eh->e_phnum; ++i)
    std::memcpy(&out[i], data.data() + eh->e_phoff + i * sizeof(Elf64_Phdr), sizeof(Elf64_Phdr));
  return out;
}

// ---------------------------------------------------------------- exit

TEST(LibcStartExit, ExitRunsHandlersFinalisersThenFlushesStdioThenTellsTheParent) {
  auto r = run("exit");
  ASSERT_EQ(r.end.kind, Vqsim::Run_end::Kind::Exit) << r.end.report;
  EXPECT_EQ(r.exit_status, 3);
  // atexit, the program's finalisation array, its DT_FINI, the library's finaliser; the
  // line still in the stdio buffer goes out last.
  EXPECT_EQ(log_texts(r),
            (std::vector<std::string>{"atexit\n", "fini_array\n", "DT_FINI\n", "lib fini\n", "buffered"}));
  auto parent = Vqtest::to_kind(r, "parent");
  ASSERT_EQ(parent.size(), 1u);
  EXPECT_EQ(parent[0].op, "call");
  // The exit status travels as the third word of the message.
  EXPECT_EQ(parent[0].words, (std::vector<std::uint64_t>{0, 0, 3}));
  // The list of texts orders the writes only among themselves; positions in the trace place them
  // relative to the call to the parent.
  long last_write = last_index(r, is_log_write);
  long notify = last_index(r, [](auto const& t) { return t.dest_kind == "parent"; });
  EXPECT_LT(last_write, notify) << "stdio is flushed before the parent hears the status";
}

TEST(LibcStartExit, ExitAndAbortSkipHandlersAndBuffersAndSendTheWholeWord) {
  struct Case {
    const char* which;
    std::uint64_t word;
    int status;
  };
  // The parent receives the full 64-bit word while the exit status keeps its low eight bits: -1 is
  // sent as all ones and becomes 255, and 127 is the same in both.
  const Case cases[] = {
      {"_exit", ~std::uint64_t{0}, 255},  // _exit(-1), sign-extended
      {"abort", 127, 127},                // a buffered line and an atexit handler are pending
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.which);
    auto r = run(c.which);
    ASSERT_EQ(r.end.kind, Vqsim::Run_end::Kind::Exit) << r.end.report;
    EXPECT_EQ(r.exit_status, c.status);
    // An empty console shows that neither the atexit handler nor a flush of the buffered line took
    // place.
    EXPECT_EQ(r.console, "");
    auto parent = Vqtest::to_kind(r, "parent");
    ASSERT_EQ(parent.size(), 1u);
    EXPECT_EQ(parent[0].words, (std::vector<std::uint64_t>{0, 0, c.word}));
  }
}

TEST(LibcStartExit, LibcMainWritesTheBannerInOneWriteAndExitsWithZero) {
  auto r = run("banner");
  ASSERT_EQ(r.end.kind, Vqsim::Run_end::Kind::Exit) << r.end.report;
  EXPECT_EQ(r.exit_status, 0);
  auto texts = log_texts(r);
  ASSERT_EQ(texts.size(), 1u);
  // With exactly one write, equality with the whole console shows that the banner was not split.
  EXPECT_EQ(texts[0], r.console);
  EXPECT_EQ(r.console.size(), 284u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.console.rfind("uClibc-ng release release version 1.0.35.\n", 0), 0u) << r.console;
}

// ---------------------------------------------------------------- failure messages

TEST(LibcStartFailure, MessageInFourWritesThenStallWithoutTellingTheParent) {
  struct Case {
    const char* which;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"stack_chk", {"stack smashing detected: ", Program, " terminated", "()\n"}},
      {"chk_fail", {"buffer overflow detected: ", Program, " terminated", "()\n"}},
      {"smash", {Program, ": stack smashing attack in function ", "victim", "()\n"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.which);
    // 20 ms of guest time is enough for the message and a countable number of sleeps.
    auto r = run(c.which, 0.02);
    EXPECT_EQ(r.end.kind, Vqsim::Run_end::Kind::Time_limit) << r.end.report;
    // Comparing the vectors checks the boundaries between the four writes too, not just the joined
    // text.
    EXPECT_EQ(log_texts(r), c.pieces);
    EXPECT_TRUE(Vqtest::to_kind(r, "parent").empty());
    // After the message only sleeps of 1024 us, each ended by its timeout.
    long last_write = last_index(r, is_log_write);
    ASSERT_GE(last_write, 0);
    int sleeps = 0;
    // Every record after the message must be a sleep, so any other IPC in the stall fails the
    // test.
    for (std::size_t i = last_write + 1; i < r.trace.size(); ++i) {
      auto const& t = r.trace[i];
      SCOPED_TRACE(t.format());
      EXPECT_EQ(t.op, "sleep");
      EXPECT_EQ(t.timeout, 0x2402u);
      // This sleep was cut short, so it has neither the timeout error nor the full duration, and
      // it is not counted.
      if (t.result == Vqsim::Trace_record::Result::Ended)
        continue;  // the one the time limit ended
      EXPECT_EQ(t.error, 3u);
      EXPECT_EQ(t.duration_us, 1024u);
      ++sleeps;
    }
    // 20 ms hold at most 19 whole sleeps of 1.024 ms; the bound of 15 leaves room for start-up and
    // the message.
    EXPECT_GE(sleeps, 15) << "about 20 ms of stalling";
  }
}

// ---------------------------------------------------------------- modules

TEST(LibcStartModules, IterationInListOrderStopsAtTheCallbacksResult) {
  auto r = run("phdr");
  ASSERT_EQ(r.exit_status, 0) << r.end.report;
  // The order matters: it is the order in which the walk must report the modules.
  const std::string names[] = {Program, "rom/tests/libc/libstart_lib.so", "rom/libc.so", "rom/libloader.so"};
  std::string modules[4];
  for (int i = 0; i < 4; ++i) {
    auto ph = program_headers(names[i]);
    ASSERT_FALSE(ph.empty()) << names[i];
    // The header count comes from the file itself, so relinking a module does not break the test.
    modules[i] = "module " + std::to_string(i + 1) + ": size 32 name '" + names[i] + "' phnum " +
                 std::to_string(ph.size()) + "\n";
  }
  // The first walk visits all four modules and returns 0. The second ends at the second module,
  // and the callback's 7 becomes the result of the walk.
  EXPECT_EQ(r.console, modules[0] + modules[1] + modules[2] + modules[3] + "whole walk: 0\n" + modules[0] +
                           modules[1] + "stopped walk: 7 after 2 calls\n");
}

TEST(LibcStartModules, FindObjectInTheProgramsTextAndOutsideEveryModule) {
  auto r = run("find");
  ASSERT_EQ(r.exit_status, 0) << r.end.report;
  auto ph = program_headers(Program);
  const Elf64_Phdr* first_load = nullptr;
  std::uint64_t eh_frame = 0;
  for (auto const& p : ph) {
    // Only the first loadable segment is kept, because the lookup is expected to report that
    // segment's bounds.
    if (p.p_type == PT_LOAD && !first_load)
      first_load = &p;
    if (p.p_type == PT_GNU_EH_FRAME)
      eh_frame = p.p_vaddr;
  }
  ASSERT_TRUE(first_load);
  ASSERT_TRUE(first_load->p_flags & PF_X) << "the text is in the first loadable segment";
  ASSERT_NE(eh_frame, 0u);
  char expected[160];
  // The addresses are the file's own virtual addresses with no load offset added. The end is
  // exclusive: start plus the size in memory.
  std::snprintf(expected, sizeof expected, "text: 0 start %#" PRIx64 " end %#" PRIx64 " eh_frame %#" PRIx64 "\n",
                std::uint64_t(first_load->p_vaddr), std::uint64_t(first_load->p_vaddr + first_load->p_memsz),
                eh_frame);
  EXPECT_EQ(r.console, std::string(expected) + "untouched flags 1 link_map 1\nnowhere: -1 untouched 1\n");
}

// ---------------------------------------------------------------- initialisers

TEST(LibcStartInit, LibcsAllocatorTakesItsSlotsAndServesTheLoadersFileSystem) {
  auto r = run("caps");
  ASSERT_EQ(r.exit_status, 0) << r.end.report;
  // Slots from 64: the loader's 256, the initial thread's semaphore, libc's 4096.
  constexpr std::uint64_t Loader_first = 64, Libc_first = 64 + 256 + 1, Libc_end = Libc_first + 4096;
  // The sums give 321 for libc's first slot and 64 + 256 + 1 + 4096 = 4417 for the first free one.
  EXPECT_EQ(r.console, "first free " + std::to_string(Libc_end) + "\nopening\nopen 3\n");

  // The guest prints "opening" just before its own open, which splits the trace into the loader's
  // work and libc's.
  long opening = -1;
  for (std::size_t i = 0; i < r.trace.size(); ++i)
    if (is_log_write(r.trace[i]) && log_text(r.trace[i]) == "opening\n")
      opening = long(i);
  ASSERT_GE(opening, 0);
  int before = 0, after = 0;
  for (std::size_t i = 0; i < r.trace.size(); ++i) {
    auto const& t = r.trace[i];
    if (t.dest_kind != "namespace")
      continue;
    for (auto const& item : t.reply_items) {
      SCOPED_TRACE(t.format());
      // The slot number sits above the low twelve bits: 0x141000 gives 321.
      std::uint64_t slot = item.w1 >> 12;
      if (long(i) < opening) {
        // The libraries were opened through the loader's own allocator.
        EXPECT_GE(slot, Loader_first);
        // Slot 320 belongs to the initial thread's semaphore, so the loader's range ends at 319.
        EXPECT_LT(slot, Libc_first - 1);
        ++before;
      } else {
        EXPECT_GE(slot, Libc_first);
        EXPECT_LT(slot, Libc_end);
        ++after;
      }
    }
  }
  // Without these two checks the loop would also pass if no capability had been received at all.
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 0);
}

}  // namespace
