// Memory-mapping calls, heap growth, clocks and sleeping of our C library, run as C programs
// (rom/tests/libc/mem_cases, time_cases, time_override) with the case as argv[1].
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "guest_steps.hpp"
#include "sim_fixture.hpp"

namespace {

// Runs one guest program to its end on a simulator of its own, so no state carries over between
// cases. Unlike the fixture's run_guest, as the other tests use it, this helper exposes the time
// limit in seconds. The sleep case passes 0 because its kernel time would far exceed the default
// of 30.
Vqsim::Result run(std::string const& program, std::vector<std::string> args, double time_limit_s = 30) {
  auto o = Vqtest::guest("tests/libc/" + program, std::move(args));
  o.time_limit_s = time_limit_s;
  Vqsim::Simulator sim(o);
  return sim.run();
}

// These two go together: callers check is_log_write first and rely on && to keep log_text away
// from records that are not console writes.
bool is_log_write(Vqsim::Trace_record const& t) { return Vqtest::is_console_write(t); }
std::string log_text(Vqsim::Trace_record const& t) { return Vqtest::console_text(t); }

// The trace records between the log writes of `from` and `to` (exclusive).
std::vector<Vqsim::Trace_record> between(Vqsim::Result const& r, std::string const& from, std::string const& to) {
  std::vector<Vqsim::Trace_record> out;
  bool inside = false;
  for (auto const& t : r.trace) {
    // The text must equal the whole write, newline included, so a marker works only if the guest
    // emits that line as a single write. The continue keeps the marker itself out of the result.
    if (is_log_write(t) && log_text(t) == from) {
      inside = true;
      continue;
    }
    if (is_log_write(t) && log_text(t) == to)
      return out;
    if (inside)
      out.push_back(t);
  }
  // Reached when the closing marker never shows up, for instance because the guest died early. The
  // failure is not fatal: the caller goes on with whatever was collected so far.
  ADD_FAILURE() << "no writes '" << from << "' ... '" << to << "'";
  return out;
}

// ---------------------------------------------------------------- memory

TEST(LibcMemMap, FileOffsetsInWholePagesOnlyAndUnalignedOnesNeverReachTheFileSystem) {
  auto r = run("mem_cases", {"mmap"});
  ASSERT_EQ(r.exit_status, 0) << r.end.report;
  // The letters show which file page was mapped: pages 0 to 3 read as 'a' to 'd'. Offset 4096 with
  // length 8192 covers pages 1 and 2, hence first 'b' and last 'c'. Offset 16384 is the start of a
  // fifth page, which the file does not have.
  EXPECT_EQ(r.console,
            "unaligned:\nunaligned done\n"
            "mmap at 4095: MAP_FAILED EINVAL\nmmap64 at 1: MAP_FAILED EINVAL\n"
            "offset 0 len 4096 private: first 'a' last 'a'\n  munmap: 0\n"
            "offset 8192 len 4096 private: first 'c' last 'c'\n  munmap: 0\n"
            "offset 4096 len 8192 private: first 'b' last 'c'\n  munmap: 0\n"
            "offset 8192 len 4096 shared: first 'c' last 'c'\n  munmap: 0\n"
            "offset 12288 len 4096 private: first 'd' last 'd'\n  munmap: 0\n"
            "offset 16384 len 4096: MAP_FAILED EINVAL\n");
  // An empty span means the refusal was decided inside the library, without a single trace record.
  // Calling front() in the message is fine because gtest evaluates the streamed text only when the
  // check fails, and then there is an element.
  auto inside = between(r, "unaligned:\n", "unaligned done\n");
  EXPECT_TRUE(inside.empty()) << inside.front().format();
}

TEST(LibcMemMap, UnmappedPageFaultsAndUnmapErrorsBecomeErrno) {
  auto r = run("mem_cases", {"munmap"});
  // The last step of the program touches the page it has unmapped, so a fault is the expected end
  // and the console text stops at the line announcing it. An exit status of 0 would mean the page
  // was still mapped.
  EXPECT_EQ(r.exit_status, 201) << "the write to the unmapped page faults";
  EXPECT_EQ(r.console,
            "munmap first page: 0\nsecond page still there: y\nmunmap nothing mapped: -1 ENOENT\n"
            "munmap unaligned: -1 EINVAL\ntouching the unmapped page\n");
}

TEST(LibcMemMap, RemapShrinksGrowsMovesAndTakesAFixedTarget) {
  auto r = run("mem_cases", {"mremap"});
  ASSERT_EQ(r.exit_status, 0) << r.end.report;
  EXPECT_EQ(r.console,
            "shrink 3 -> 1 pages: same address, contents kept 1\n"
            "grow 1 -> 4 pages into free space: same address, contents kept 1\n"
            "  added part writable: 1\n"
            "grow against a neighbour: MAP_FAILED ENOMEM\n"
            "grow against a neighbour, may move: moved, contents kept 1\n"
            "  neighbour at c + PAGE, kept 1\n"
            "fixed target: at target 1, contents kept 1\n"
            "fixed without may-move: MAP_FAILED EINVAL\n"
            "unaligned old address: MAP_FAILED EINVAL\n");
}

TEST(LibcMemMap, ProtectionSyncAdviceAndLocks) {
  auto r = run("mem_cases", {"prot"});
  ASSERT_EQ(r.exit_status, 0) << r.end.report;
  // "still writable: 2" follows a successful mprotect to read-only: the call is accepted but does
  // not take write access away. Asking for read-write is what gets EPERM.
  EXPECT_EQ(r.console,
            "mprotect read-write: -1 EPERM\nmprotect read: 0\nstill writable: 2\nmsync: 0\nmadvise: 0\n"
            "after madvise: 1 2\nlocks:\nmlock: 0\nmunlock: 0\nmlockall: 0\nmunlockall: 0\nlocks done\n");
  // The lock calls do nothing: only the lines printed between them.
  for (auto const& t : between(r, "locks:\n", "locks done\n"))
    EXPECT_TRUE(is_log_write(t)) << t.format();
}

TEST(LibcMemHeap, MorecoreStartsAtNullAndEndsAtTheLastWholeBlock) {
  auto r = run("mem_cases", {"morecore"});
  ASSERT_EQ(r.exit_status, 0) << r.end.report;
  // The end moves by whole blocks of 4096 bytes, to 8192 after the second one, and a negative
  // increment gives nothing back.
  EXPECT_EQ(r.console,
            "before growth: NULL\nblock: ok, end = block + 4096\nnegative increment keeps the end: 1\n"
            "second block: end = block + 8192\nwritten: 1 2\n");
}

TEST(LibcMemHeap, MallocOfSmallAndLargeBlocks) {
  auto r = run("mem_cases", {"malloc"});
  ASSERT_EQ(r.exit_status, 0) << r.end.report;
  EXPECT_EQ(r.console,
            "small blocks intact: 1\nneighbours intact after reuse: 1\n"
            "large 307200: realloc x2 kept 1\nlarge 1048576: realloc x2 kept 1\n"
            "large 5242880: realloc x2 kept 1\nlarge again after free: 1\n");
}

// The portable malloc computed the large-bin index of a request truncated to 32 bits (the
// build corrects it): a request of 4 GiB or more, made while free chunks sit in the bins,
// split a chunk far too small for it and wrote 1 TiB past it instead of failing.
TEST(LibcMemHeap, RequestBeyondTheAddressSpaceFailsWithEnomem) {
  // 1 TiB is 2^40, whose low 32 bits are all zero: any step that keeps just 32 bits of the size
  // would see a request for 0 bytes.
  auto r = run("mem_cases", {"huge"});
  EXPECT_EQ(r.exit_status, 0) << r.end.report;
  EXPECT_EQ(r.console, "1 TiB: NULL ENOMEM\n");
}

// ---------------------------------------------------------------- clocks

TEST(LibcTimeClock, TablesSettingRealtimeAndFixedAnswers) {
  auto r = run("time_cases", {"clocks"});
  ASSERT_EQ(r.exit_status, 0) << r.end.report;
  // Realtime is the monotonic clock plus a stored offset. Setting it changes the offset alone, so
  // monotonic runs on undisturbed, and setting {0, 0} makes the offset negative because monotonic
  // is already past zero. The 100 us margins allow for the time that passes between setting and
  // reading; after usleep(5000) the window therefore starts at 5000.
  EXPECT_EQ(r.console,
            "clock_gettime(-1): -1 ENODEV\n"
            "clock_gettime(0): 0\n  nanoseconds in range: 1\n"
            "clock_gettime(1): 0\n  nanoseconds in range: 1\n"
            "clock_gettime(2): -1 ENODEV\nclock_gettime(3): -1 ENODEV\nclock_gettime(4): -1 ENODEV\n"
            "clock_gettime(-2147483648): -1 ENODEV\n"
            "clock_settime(-1): -1 ENODEV\nclock_settime(1): -1 ENODEV\nclock_settime(2): -1 ENODEV\n"
            "clock_settime(3): -1 ENODEV\nclock_settime(4): -1 ENODEV\n"
            "realtime and monotonic agree before setting: 1\n"
            "clock_settime(CLOCK_REALTIME, {1000, 0}): 0\n"
            "realtime - 1000 s below 100 us: 1\n"
            "monotonic went on from before: 1\n"
            "offset + monotonic is realtime: 1\n"
            "time: 1000 stored 1000\n"
            "gettimeofday: 0\n  1000 s, usec in range 1, tz 0 0\n"
            "after usleep(5000): realtime - 1000 s in [5000, 5100): 1\n"
            "set {2000, 500000000}: realtime - 2000.5 s below 100 us: 1\n"
            "set {0, 0}: realtime below 100 us: 1, offset negative 1\n"
            "clock_getres(0): 0\n  {0, 1000}\nclock_getres(1): 0\n  {0, 1000}\n"
            "clock_getres(2): -1 EINVAL\nclock_getres(3): -1 EINVAL\nclock_getres(-1): -1 EINVAL\n"
            "clock_getres(1, NULL): 0\n"
            "settimeofday: -1 EPERM\n  realtime untouched: 1\n"
            "clock: -1 0\n");
}

// Seconds and nanoseconds of both readers for kernel clock values at the edges of a second,
// of 32 bits and of 64 bits, from a clock routine of the program's.
TEST(LibcTimeClock, ReadersConvertEveryKernelClockValueExactly) {
  auto r = run("time_cases", {"convert"});
  ASSERT_EQ(r.exit_status, 0) << r.end.report;
  // The kernel value counts microseconds. 18446744073709551615 is 2^64 - 1, which splits into
  // 18446744073709 s and 551615 us, or 551615000 ns. Values from 2^63 upwards would turn negative
  // in signed arithmetic, so the conversion has to stay unsigned.
  EXPECT_EQ(r.console,
            "0: 0 0 0.000000000 exact\n"
            "1: 0 0 0.000001000 exact\n"
            "999999: 0 0 0.999999000 exact\n"
            "1000000: 0 0 1.000000000 exact\n"
            "1000001: 0 0 1.000001000 exact\n"
            "4294967295: 0 0 4294.967295000 exact\n"
            "4294967296: 0 0 4294.967296000 exact\n"
            "999999999999: 0 0 999999.999999000 exact\n"
            "18446744073709000000: 0 0 18446744073709.000000000 exact\n"
            "18446744073709551615: 0 0 18446744073709.551615000 exact\n"
            "9223372036854775808: 0 0 9223372036854.775808000 exact\n"
            "4835703278458516699: 0 0 4835703278458.516699000 exact\n");
}

TEST(LibcTimeClock, ProgramsRealtimeReaderReplacesLibcsEverywhere) {
  auto r = run("time_override", {});
  ASSERT_EQ(r.exit_status, 0) << r.end.report;
  // The same 4242 s and 7 us come back from all three calls in their own resolution, so they share
  // the program's reader. The monotonic line shows that the other clock is not redirected.
  EXPECT_EQ(r.console,
            "clock_gettime: 4242.000007000\ngettimeofday: 4242.000007\ntime: 4242\n"
            "monotonic below 1000 s: 1\n");
}

// ---------------------------------------------------------------- sleeping

TEST(LibcTimeSleep, RefusedRequestsDoNotSleepAndEachSleepHasItsTimeout) {
  auto r = run("time_cases", {"sleeps"}, 0);  // the longest sleeps take 25 days of kernel time
  ASSERT_EQ(r.exit_status, 0) << r.end.report;
  EXPECT_EQ(r.console,
            "nanosleep(NULL): -1 EFAULT\n"
            "nanosleep {0, 1000000000}: -1 EINVAL\nnanosleep {0, -1}: -1 EINVAL\n"
            "nanosleep {-1, 0}: -1 EINVAL\nnanosleep {-1, 1000000000}: -1 EINVAL\n"
            "nanosleep {5, -9223372036854775808}: -1 EINVAL\n"
            "sleeping\nsleeps done, failures 0\n");

  constexpr std::uint64_t Longest = 1023ull << 31;  // 2^41 - 1 us cut to ten leading bits
  struct Sleep {
    const char* what;
    std::uint64_t timeout, duration_us;
  };
  // A timeout holds a mantissa m in its low ten bits and an exponent e above them, and lasts m *
  // 2^e us. One second is 1000000 >> 10 = 976, giving 976 * 1024 = 999424 us: low bits are cut,
  // never rounded up. Zero is written as e = 1, m = 0. sched_yield carries that value in both
  // halves. The request of 18446744073709.999999999 s exceeds 64 bits of microseconds and must be
  // capped at Longest; wrapped around, it would last 448383 us.
  const Sleep expected[] = {
      {"nanosleep {0, 0}", 0x400, 0},
      {"nanosleep {0, 999}", 0x400, 0},
      {"nanosleep {0, 1000}", 0x001, 1},
      {"nanosleep {0, 1500000}", 0x6ee, 1500},  // e = 1, m = 750
      {"nanosleep {1, 0}", 0x2bd0, 999424},     // e = 10, m = 976
      {"nanosleep 2^41 - 1 us", 0x7fff, Longest},
      {"nanosleep 2^41 us", 0x7fff, Longest},
      {"nanosleep {18446744073708, 999999999}", 0x7fff, Longest},
      {"nanosleep {18446744073709, 999999999}", 0x7fff, Longest},
      {"nanosleep {LLONG_MAX, 0}", 0x7fff, Longest},
      {"usleep(1500)", 0x6ee, 1500},
      {"usleep(0)", 0x400, 0},
      {"usleep(1000000)", 0x2bd0, 999424},
      {"sleep(1)", 0x2bd0, 999424},
      {"sched_yield", 0x04000400, 0},
  };
  // sleep() of the portable library also queries the SIGCHLD action: only the sleeps count.
  std::vector<Vqsim::Trace_record> sleeps;
  for (auto const& t : between(r, "sleeping\n", "sleeps done, failures 0\n"))
    if (t.op == "sleep")
      sleeps.push_back(t);
  // Fatal on purpose, since the loop below indexes both lists by position. The table must follow
  // the order of the guest's calls, so a sleep added there needs its row at the same place.
  ASSERT_EQ(sleeps.size(), std::size(expected));
  for (std::size_t i = 0; i < sleeps.size(); ++i) {
    auto const& t = sleeps[i];
    SCOPED_TRACE(std::string(expected[i].what) + ": " + t.format());
    EXPECT_TRUE(t.words.empty());
    EXPECT_EQ(t.timeout, expected[i].timeout);
    EXPECT_EQ(t.error, 3u) << "ended by the receive timeout";
    EXPECT_EQ(t.duration_us, expected[i].duration_us);
  }
  // The refused requests come before "sleeping": nothing but their lines.
  bool seen_sleeping = false;
  // This walks the trace from its very start instead of using between(), as the refused requests
  // have no opening marker. The flag is set before the check, so the marker record and everything
  // after it are exempt.
  for (auto const& t : r.trace) {
    if (is_log_write(t) && log_text(t) == "sleeping\n")
      seen_sleeping = true;
    if (!seen_sleeping) {
      EXPECT_NE(t.op, "sleep") << t.format();
    }
  }
}

}  // namespace
