// The utility library in a guest (tests/guest/vqutil_cases.c): timeouts and sleeping,
// thread creation, the generator, Base64, the keyboard table, KIP queries and printing
// through the kernel debugger.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "guest_steps.hpp"
#include "sim_fixture.hpp"

using namespace Vqsim;

namespace {

// Each call boots a fresh simulator, so no state passes between tests. The first argument picks
// the guest's case and the rest are its parameters.
Result ucase(std::vector<std::string> args) {
  Simulator sim(Vqtest::guest("tests/vqutil_cases", std::move(args)));
  return sim.run();
}

// A failed ASSERT_EQ returns only from this helper, which must therefore stay void; the calling
// test carries on with its own checks.
void expect_exit(Result const& r) {
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << "\n" << r.console;
  EXPECT_EQ(r.exit_status, 0);
}

// Copies the matching records in trace order, so the tests can compare them by index with the
// order of the guest's calls. Thread 1 is the guest's main thread, and the first thread it creates
// is 2.
std::vector<Trace_record> of_thread(Result const& r, unsigned thread, std::string const& op) {
  std::vector<Trace_record> out;
  for (auto const& t : r.trace)
    if (t.thread == thread && t.op == op)
      out.push_back(t);
  return out;
}

}  // namespace

TEST(VqutilTimeout, MicrosecondsToTimeouts) {
  Result r = ucase({"micros"});
  expect_exit(r);
  // A timeout has its exponent e from bit 10 up and its mantissa m in the low ten bits, and lasts
  // m * 2^e microseconds. 1500 gives 0x400 + 750 = 0x06ee. The mantissa is cut, not rounded up:
  // 1000000 becomes 976 * 1024 = 999424. Since 0 means never, a zero wait needs the separate form
  // e = 1, m = 0, which is 0x0400.
  EXPECT_EQ(r.console,
            "0x1 0x0001\n"
            "0x3e8 0x03e8\n"
            "0x3ff 0x03ff\n"
            "0x400 0x0600\n"            // e = 1, m = 512
            "0x5dc 0x06ee\n"            // 1500: e = 1, m = 750
            "0xf4240 0x2bd0\n"          // e = 10, m = 976
            "0x1ffffffffff 0x7fff\n"    // the longest finite timeout
            "0x20000000000 0x0000\n"    // never
            "0x0 0x0400\n"              // zero
            "0xffffffffffffffff 0x0000\n");
}

TEST(VqutilSleep, EachSleepIsOneTimedReceive) {
  Result r = ucase({"sleep"});
  expect_exit(r);
  EXPECT_EQ(r.console, "slept\n");  // every sleep ended by its timeout: nothing reported
  // Durations are those of the encoded timeout, not of the argument, so a sleep of one second is
  // expected to last 999424 microseconds.
  struct Row {
    std::uint64_t timeout, duration;
  } const rows[] = {
      {0x0400, 0},         // vq_usleep(0): at once
      {0x0001, 1},         // vq_usleep(1)
      {0x06ee, 1500},      // vq_usleep(1500)
      {0x2bd0, 999424},    // vq_usleep(1000000)
      {0x2bd0, 999424},    // vq_sleep(1000)
      {0x0400, 0},         // vq_sleep(0)
  };
  auto s = of_thread(r, 1, "sleep");
  // Must stop the test on a mismatch, because the loop indexes rows by the trace's length.
  ASSERT_EQ(s.size(), std::size(rows));
  for (std::size_t i = 0; i < s.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s[i].dest, VQ_INVALID_CAP);
    EXPECT_EQ(s[i].label, 0);
    EXPECT_TRUE(s[i].words.empty());
    // Compares the whole timeout word, so anything set in the send half would fail here too.
    EXPECT_EQ(s[i].timeout, rows[i].timeout);  // send half never
    EXPECT_EQ(s[i].duration_us, rows[i].duration);
    // An expired receive ends with error 3, the normal end of a sleep and so not one the library
    // prints.
    EXPECT_EQ(s[i].error, 3u);
  }
}

TEST(VqutilSleep, ASleepCutShortIsReportedAndReturns) {
  Result r = ucase({"sleep-cancel"});
  expect_exit(r);
  // Unlike an expired timeout, error 7 is printed by the library, and the sleeper still returns to
  // its caller.
  EXPECT_EQ(r.console, "create 0\ncancel 0\nvq_sleep(): IPC error 07\nsleeper returned 1\n");
  auto s = of_thread(r, 2, "sleep");
  ASSERT_EQ(s.size(), 1u);
  // 14 * 1024 + 610 = 0x3a62, which is 610 * 2^14 = 9994240 microseconds. The 100 microseconds
  // checked below show that the sleep ended long before its timeout.
  EXPECT_EQ(s[0].timeout, 0x3a62u);  // vq_sleep(10000): e = 14, m = 610
  EXPECT_EQ(s[0].error, 7u);
  EXPECT_EQ(s[0].duration_us, 100u);
}

TEST(VqutilThread, CreateBindPlaceAndStartStepByStep) {
  Result r = ucase({"thread"});
  expect_exit(r);
  EXPECT_EQ(r.console,
            "== started\nresult 0\nran 1\n"
            "== unstarted\nresult 0\nran 0\nstarted by hand 0 ran 1\n"
            "== no-factory\nresult -2004\n"
            "== utcb-in-use\nresult -16\n"
            "== bad-priority\nresult -22\n"
            "== end\n");
  // Splits the trace by the "== name" headings that the guest prints, so each key below must match
  // a heading.
  auto steps = Vqtest::steps(r);
  auto const& started = steps["started"].ipcs;
  // The references below need four records, and they point into steps, which has to outlive them.
  ASSERT_GE(started.size(), 4u);
  Trace_record const &create = started[0], &control = started[1], &exregs = started[2], &run = started[3];
  EXPECT_EQ(create.dest_kind, "factory");
  EXPECT_EQ(create.words, (std::vector<std::uint64_t>{static_cast<std::uint64_t>(-12)}));
  ASSERT_EQ(create.reply_items.size(), 1u);
  // The low 12 bits of the returned item are not part of the capability. Without them the value
  // can be compared with the destinations of the later calls.
  std::uint64_t thread = create.reply_items[0].w1 & ~0xfffull;
  EXPECT_EQ(control.dest, thread);
  EXPECT_EQ(control.label, VQ_PROTO_THREAD);
  ASSERT_EQ(control.words.size(), 6u);
  EXPECT_EQ(control.words[0], 0x210000u);  // pager and bind
  EXPECT_EQ(control.words[1], 0x3000u);    // the region manager as pager
  EXPECT_EQ(control.words[5], r.launch.utcb + 1024);  // the first free UTCB, after the main thread's
  // Binding needs the task's capability, which travels as the one item of the message.
  ASSERT_EQ(control.items.size(), 1u);
  EXPECT_EQ(control.items[0].w0, 8u);
  EXPECT_EQ(control.items[0].w1, VQ_BASE_TASK_CAP | 0x37);
  EXPECT_EQ(exregs.dest, thread);
  ASSERT_EQ(exregs.words.size(), 3u);
  EXPECT_EQ(exregs.words[0], 1u);  // no flags
  EXPECT_EQ(run.dest_kind, "scheduler");
  EXPECT_EQ(run.words, (std::vector<std::uint64_t>{1, 2, 0, 0xff000000, 1}));
  ASSERT_EQ(run.items.size(), 1u);
  // The scheduler gets the new thread's capability as an item, with the same low bits 0x37 as the
  // task's item above.
  EXPECT_EQ(run.items[0].w1, thread | 0x37);

  // The first failing step ends the sequence.
  struct Row {
    char const* step;
    std::vector<std::string> kinds;
  } const rows[] = {
      {"unstarted", {"factory", "thread", "thread"}},  // then the scheduler call made by hand
      {"no-factory", {"-"}},
      {"utcb-in-use", {"factory", "thread"}},
      {"bad-priority", {"factory", "thread", "thread", "scheduler"}},
  };
  // Compares the kinds of object called, in order, which shows how far each case got before it
  // stopped.
  for (Row const& row : rows) {
    SCOPED_TRACE(row.step);
    std::vector<std::string> kinds;
    for (auto const& t : steps[row.step].ipcs)
      if (t.op == "call")
        kinds.push_back(t.dest_kind);
    // Drops calls after the expected ones, such as the scheduler call made by hand in "unstarted".
    // Taking the minimum keeps a list that is too short from being padded with empty strings.
    kinds.resize(std::min(kinds.size(), row.kinds.size()));
    EXPECT_EQ(kinds, row.kinds);
  }
  auto const& utcb_in_use = steps["utcb-in-use"].ipcs;
  // The loop above ignores extra calls, so this count proves that nothing was called after the
  // bind failed.
  EXPECT_EQ(std::count_if(utcb_in_use.begin(), utcb_in_use.end(), [](auto& t) { return t.op == "call"; }), 2);
}

TEST(VqutilRand, SequenceFromSeedOne) {
  Result r = ucase({"rand"});
  expect_exit(r);
  // The state starts at 1; srand(1) restarts the same sequence.
  ASSERT_EQ(r.console.rfind("unseeded 16838 seeded 16838 38526 again 16838 range 0..", 0), 0u) << r.console;
  // The prefix checked above holds no earlier "..", so the number after it is the largest value
  // drawn. The lower bound of 65000 rules out a generator that fills just 15 bits, whose values
  // end at 32767.
  long max = std::stol(r.console.substr(r.console.find("..") + 2));
  EXPECT_LE(max, 65535);
  EXPECT_GE(max, 65000);
}

TEST(VqutilBase64, EncodeAndDecode) {
  // In the decoding rows, size equals the input's length but is at least 1: "YWJj" gives 4 and ""
  // gives 1. Characters outside the alphabet are skipped, even a "=" in the middle, so "YW=Jj"
  // still gives "abc". The bytes ff fe fd check that input is taken as unsigned and that sextet 63
  // becomes "/".
  struct Row {
    std::string arg, line;
  } const rows[] = {
      {"enc:abc", "enc [YWJj] size=9 same=1 canary=1"},
      {"enc:a", "enc [YQ==] size=9 same=1 canary=1"},
      {"enc:ab", "enc [YWI=] size=9 same=1 canary=1"},
      {"enc:", "enc [] size=9 same=1 canary=1"},
      {"enc:abcd", "enc [YWJjZA==] size=9 same=1 canary=1"},  // fills the 9 bytes exactly
      {"enc:hello world", "enc [aGVsbG8gd29ybGQ=] size=22 same=1 canary=1"},
      {"enc:\xff\xfe\xfd", "enc [//79] size=9 same=1 canary=1"},
      {"enc-fail:abc", "enc null out=null"},
      {"dec:YWJj", "dec [abc] size=4 canary=1"},
      {"dec:YW\nJj", "dec [abc] size=5 canary=1"},
      {"dec:YW=Jj\r\n", "dec [abc] size=7 canary=1"},
      {"dec:YQ==", "dec [a] size=4 canary=1"},
      {"dec:YWI=", "dec [ab] size=4 canary=1"},
      {"dec:YWJjZA", "dec [abcd] size=6 canary=1"},
      {"dec:aGVsbG8gd29ybGQ=", "dec [hello world] size=16 canary=1"},
      {"dec:Y", "dec [] size=1 canary=1"},  // one sextet gives nothing
      {"dec:!*.", "dec [] size=3 canary=1"},
      {"dec:", "dec [] size=1 canary=1"},
      {"dec-fail:YWJj", "dec null"},
  };
  // The case name comes first, then one argument per row. The guest prints one line for each in
  // the same order, so a single run covers the table.
  std::vector<std::string> args{"base64"};
  std::string expected;
  for (Row const& row : rows) {
    args.push_back(row.arg);
    expected += row.line + "\n";
  }
  Result r = ucase(args);
  expect_exit(r);
  EXPECT_EQ(r.console, expected);
}

TEST(VqutilKeymap, UsLayoutTable) {
  // code -> {unshifted, shifted}, written out from the layout.
  std::map<unsigned, std::pair<unsigned, unsigned>> want;
  // Assigns consecutive codes from first on: row(30, "asd...", "ASD...") maps 30 to a/A and 31 to
  // s/S. Both strings must have the same length. The casts to unsigned char keep "\xff" at 255
  // instead of a negative value turned into a huge unsigned one.
  auto row = [&](unsigned first, std::string plain, std::string shifted) {
    for (std::size_t i = 0; i < plain.size(); ++i)
      want[first + (unsigned)i] = {(unsigned char)plain[i], (unsigned char)shifted[i]};
  };
  row(1, "\x1b", "\x1b");
  row(2, "1234567890-=", "!@#$%^&*()_+");
  row(14, "\b\t", "\b\t");
  row(16, "qwertyuiop[]", "QWERTYUIOP{}");
  row(28, "\r", "\r");
  row(30, "asdfghjkl;'`", "ASDFGHJKL:\"~");
  row(42, "\xff", "\xff");
  row(43, "\\", "|");
  row(44, "zxcvbnm,./", "ZXCVBNM<>?");
  row(54, "\xff", "\xff");
  row(57, " ", " ");
  // Thirteen characters cover codes 71 to 83, and shift changes none of them.
  row(71, "789-456+1230.", "789-456+1230.");

  std::set<std::tuple<unsigned, unsigned, unsigned>> expected;
  for (auto const& [code, c] : want) {
    expected.insert({code, 0, c.first});
    expected.insert({code, 1, c.second});
  }
  Result r = ucase({"keymap"});
  expect_exit(r);
  // As a set, the result does not depend on the order in which the guest prints its entries.
  std::set<std::tuple<unsigned, unsigned, unsigned>> got;
  std::istringstream in(r.console);
  for (unsigned code, shift, c; in >> code >> shift >> c;)
    got.insert({code, shift, c});
  // Everything else, shift values above 1 and codes from 128 on included, is 0.
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(got.count({30, 1, 'A'}));
}

TEST(VqutilKip, FeaturesAndAbiVersion) {
  // A feature must match a whole string, so "smp" is not found where the page has "smp:1". For
  // "fake", the commas separate the page's strings and the first one is the banner. Numbers take C
  // prefixes (0x1f is 31, 010 is 8), stop at the first character that does not fit, and saturate
  // at 2^64 - 1.
  struct Row {
    std::string arg, line;
  } const rows[] = {
      {"has:abiver:1", "has [abiver:1] 1"},
      {"has:vqrun", "has [vqrun] 1"},
      {"has:smp:1", "has [smp:1] 1"},
      {"has:smp", "has [smp] 0"},
      {"has:Vq microkernel (vqrun simulator)", "has [Vq microkernel (vqrun simulator)] 0"},  // the banner
      {"has:", "has [] 0"},
      {"abi", "abi 1"},
      // Our own pages: the version, then for each string whether it counts as a feature.
      {"fake:B,abiver:0x1f", "abi 31 0 1"},
      {"fake:B,abiver:010,abiver:3", "abi 8 0 1 1"},  // octal, and the first one wins
      {"fake:B,abiver: 7", "abi 7 0 1"},
      {"fake:B,abiver:12abc", "abi 12 0 1"},
      {"fake:B,abiver:", "abi 0 0 1"},
      {"fake:B,abiver:0x", "abi 0 0 1"},
      {"fake:B,abiver:99999999999999999999999", "abi 18446744073709551615 0 1"},
      {"fake:B,abivers:3,abiver", "abi 0 0 1 1"},
      {"fake:abiver:9,x", "abi 0 0 1"},  // the banner is no feature
      {"fake:B", "abi 0 0"},
  };
  std::vector<std::string> args{"kip"};
  std::string expected;
  for (Row const& row : rows) {
    args.push_back(row.arg);
    expected += row.line + "\n";
  }
  Result r = ucase(args);
  expect_exit(r);
  EXPECT_EQ(r.console, expected);
}

TEST(VqutilKprintf, PrintsThroughTheDebuggerAndKeepsTheRegisters) {
  Result r = ucase({"kprintf"});
  expect_exit(r);
  std::string longtext;
  for (int i = 0; i < 488; ++i)
    longtext += (char)('a' + i % 26);
  // The second call returns 600 although only 488 characters come out: the result counts the
  // formatted text before it is cut.
  EXPECT_EQ(r.console, "kp 42 x\nret 8 kept 1\n" + longtext + "\nret 600\n");
  std::vector<Trace_record> dbg;
  for (auto const& t : r.trace)
    if (t.dest == VQ_BASE_DEBUGGER_CAP)
      dbg.push_back(t);
  ASSERT_EQ(dbg.size(), 2u);
  for (auto const& [t, n] : {std::pair{dbg[0], 8u}, std::pair{dbg[1], 488u}}) {
    EXPECT_EQ(t.op, "call");
    EXPECT_EQ(t.label, VQ_PROTO_DEBUGGER);
    // Two words precede the text, which is packed eight bytes to a word and rounded up: 8
    // characters make 3 words, 488 make 63.
    ASSERT_EQ(t.words.size(), 2 + (n + 7) / 8);
    EXPECT_EQ(t.words[0], 2u);
    EXPECT_EQ(t.words[1], n);
  }
}

TEST(VqutilMisc, BacktraceIsEmptyAndUtcbWrapIsExported) {
  Result r = ucase({"misc"});
  expect_exit(r);
  EXPECT_EQ(r.console, "backtrace 0 utcb-wrap 1\n");
}

// Semaphore down, down with a deadline, interrupt wait and sleep take no item: each must
// hand the kernel a zero buffer descriptor and br[0], whatever the registers held before.
TEST(VqutilNoItems, CallsThatTakeNoItemClearTheBufferRegisters) {
  struct Entry {
    long label;
    Word dest, mr0, bdr, br0;
  };
  std::vector<Entry> seen;
  Simulator sim(Vqtest::guest("tests/vqutil_cases", {"no-items"}));
  // Copies the values at each system call, because later calls reuse the same registers and UTCB.
  // The lambda holds seen by reference, so seen must live until run() returns.
  sim.kernel().set_syscall_observer([&](Thread const& t, Cpu& cpu) {
    vq_msgtag_t tag{static_cast<vq_mword_t>(cpu.reg(0))};
    vq_utcb_t const* u = t.utcb();
    seen.push_back({vq_msgtag_label(tag), cpu.reg(2), u->mr[0], u->bdr, u->br[0]});
  });
  Result r = sim.run();
  expect_exit(r);
  EXPECT_EQ(r.console, "create 0 0 down 0 until 0 wait 0 sleep 3\n");
  // Which entry is which call: label, and for the sleeps the invalid destination with a
  // receive only.
  struct Want {
    char const* what;
    std::function<bool(Entry const&)> is;
    unsigned count;
  } const wants[] = {
      {"semaphore down", [](Entry const& e) { return e.label == VQ_PROTO_SEMAPHORE; }, 2},
      {"interrupt wait", [](Entry const& e) { return e.label == VQ_PROTO_IRQ && e.mr0 == 4; }, 1},
      {"sleep",
       [](Entry const& e) {
         // The destination register also carries the operation in its low bits, so both parts are
         // tested.
         return (e.dest & VQ_CAP_INVALID_BIT) && (e.dest & VQ_SYSCALL_OP_MASK) == VQ_SYSCALL_RECV;
       },
       2},
  };
  for (Want const& w : wants) {
    SCOPED_TRACE(w.what);
    unsigned n = 0;
    for (Entry const& e : seen)
      if (w.is(e)) {
        ++n;
        EXPECT_EQ(e.bdr, 0u);
        EXPECT_EQ(e.br0, 0u);
      }
    // Without an exact count, a predicate that matched nothing would pass, as the checks in the
    // loop would never run.
    EXPECT_EQ(n, w.count);
  }
}
