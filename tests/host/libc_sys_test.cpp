// Signals and interval timers through the signal server, the calls with fixed answers,
// readiness waiting and the socket calls of our C library, run as C programs
// (rom/tests/libc/sys_signal, sys_fixed, sys_ready) with the case as argv[1].
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim_fixture.hpp"

namespace {

// The tests run small guest programs and compare their console output, where many results are
// printed as the return value followed by errno. The signal tests also filter the trace for calls
// to the signal server and check the message words, which shows what the library sent and which
// answers it gave by itself. The tests of fixed answers, readiness and sockets rely on the console
// alone; where a line contains an address, only the text around it is compared.
constexpr long Itas_label = 0x400a;
constexpr std::uint64_t Main_thread_item = 0x6034;  // slot 6 with read rights, object type

// The service must be removed before the simulator runs. Without it the same guest program shows
// how the library behaves when it has no signal server to ask.
Vqsim::Result run(std::string const& program, std::vector<std::string> args, bool with_server = true) {
  Vqsim::Simulator sim(Vqtest::guest("tests/libc/" + program, std::move(args)));
  if (!with_server)
    sim.without_signal_service();
  return sim.run();
}

// Copies the matching records in trace order, so that an index in a test is the position of the
// call in the guest's sequence.
std::vector<Vqsim::Trace_record> itas_calls(Vqsim::Result const& r) {
  std::vector<Vqsim::Trace_record> out;
  for (auto const& t : r.trace)
    if (t.label == Itas_label)
      out.push_back(t);
  return out;
}

// The operation goes in the low 32 bits and its argument in the high ones: op_word(2, 10) is
// 0xa00000002. The argument is widened first, since shifting a 32-bit value by 32 is undefined.
std::uint64_t op_word(std::uint32_t op, std::uint32_t high) { return std::uint64_t(high) << 32 | op; }

// The calling thread goes with the thread-related operations as one mapped item.
void expect_thread_item(Vqsim::Trace_record const& t) {
  // A failed assertion here leaves only this helper; the caller's loop goes on with the next call.
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_EQ(t.items[0].w0, 8u);
  EXPECT_EQ(t.items[0].w1, Main_thread_item);
}

// ---------------------------------------------------------------- signals

TEST(LibcSysSignal, ActionsRoundTripAndServerErrorsBecomeErrno) {
  auto r = run("sys_signal", {"actions"});
  EXPECT_EQ(r.console,
            "set 0 0\nquery 0 0\nhandler 1 restorer 1 flags 8000004 usr2 1 int 0\nreset 0 0\nold handler 1\n"
            "kill -1 22\nsignal first 1\nsignal second 1\nsiginterrupt 0 0\nquery-int 0 0\n"
            "int restart 0 ignored 1\nactions done\n");
  EXPECT_EQ(r.exit_status, 0);

  auto calls = itas_calls(r);
  // Three calls concern signal 10 (set, query, reset), one signal 9 and five signal 2: one for
  // each signal(), two for siginterrupt and one for the last query. The refused action for SIGKILL
  // is among them, so the error 22 comes from the server and not from a check in the library.
  ASSERT_EQ(calls.size(), 9u);
  // op 2 with the signal in the high half; five words, no items.
  const std::uint64_t sigs[] = {10, 10, 10, 9, 2, 2, 2, 2, 2};
  for (std::size_t i = 0; i < calls.size(); i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(calls[i].words.size(), 5u);
    EXPECT_EQ(calls[i].words[0], op_word(2, std::uint32_t(sigs[i])));
    // Unlike the mask operations, setting an action does not pass the calling thread.
    EXPECT_TRUE(calls[i].items.empty());
  }
  // The set: handler, flags, restorer, mask {SIGUSR2} (bit 11).
  EXPECT_EQ(calls[0].words[2], 0x8000004u);
  // Signal n is bit n - 1 of a mask, so SIGUSR2, number 12, gives 1 << 11 = 0x800.
  EXPECT_EQ(calls[0].words[4], 0x800u);
  // The restorer is an address in the guest, so it is only required not to be null.
  EXPECT_NE(calls[0].words[3], 0u);
  // A null action is a query: flags all ones in the low 32 bits, everything else zero.
  EXPECT_EQ(calls[1].words[1], 0u);
  EXPECT_EQ(calls[1].words[2], 0xffffffffu);
  EXPECT_EQ(calls[1].words[3], 0u);
  EXPECT_EQ(calls[1].words[4], 0u);
  // signal(): SA_RESTART, no restorer, empty mask.
  EXPECT_EQ(calls[4].words[2], 0x10000000u);
  EXPECT_EQ(calls[4].words[3], 0u);
  EXPECT_EQ(calls[4].words[4], 0u);
  EXPECT_EQ(calls[5].words[1], 1u);  // SIG_IGN
  // siginterrupt: a query, then the action written back without SA_RESTART.
  EXPECT_EQ(calls[6].words[2], 0xffffffffu);
  // The handler learned from the query, here SIG_IGN, is sent back unchanged; only the flags
  // differ.
  EXPECT_EQ(calls[7].words[1], 1u);
  EXPECT_EQ(calls[7].words[2], 0u);
}

TEST(LibcSysSignal, MasksGoToTheServerForTheCallingThread) {
  auto r = run("sys_signal", {"masks"});
  EXPECT_EQ(r.console,
            "block 0 0\nquery 0 0\nusr1 1 hup 1 int 0\nunblock 0 0\nold hup 1\nquery 0 0\nusr1 1 hup 0\n"
            "pending 0 0\npending empty 1\npthread-block 0 0\npthread-setmask 0 0\nmasks done\n");
  EXPECT_EQ(r.exit_status, 0);

  struct Expected {
    std::vector<std::uint64_t> words;
  };
  // SIGUSR1 is 10 and SIGHUP is 1, so the bits are 9 and 0 and the word is 0x201.
  const std::uint64_t usr1_hup = 1u << 9 | 1u << 0;
  // The high half of operation 4 carries the "how" argument: 0 blocks, 1 unblocks, 2 replaces, and
  // all ones changes nothing. Operation 5 has no argument and sends a single word. The last two
  // rows show that pthread_sigmask adjusts the caller's set before sending it.
  const Expected expected[] = {
      {{op_word(4, 0), usr1_hup}},        // SIG_BLOCK {SIGUSR1, SIGHUP}
      {{op_word(4, 0xffffffff), 0}},      // a null set asks only
      {{op_word(4, 1), 1}},               // SIG_UNBLOCK {SIGHUP}
      {{op_word(4, 0xffffffff), 0}},
      {{op_word(5, 0)}},                  // sigpending
      {{op_word(4, 0), 0}},               // pthread_sigmask(SIG_BLOCK, {33}): 33 removed
      {{op_word(4, 2), 1ull << 31}},      // pthread_sigmask(SIG_SETMASK, {}): 32 added
  };
  auto calls = itas_calls(r);
  ASSERT_EQ(calls.size(), std::size(expected));
  for (std::size_t i = 0; i < calls.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].words, expected[i].words);
    // A mask belongs to a thread, so each of these calls, the queries included, must name the
    // caller.
    expect_thread_item(calls[i]);
  }
}

TEST(LibcSysSignal, IntervalTimersAndAlarm) {
  auto r = run("sys_signal", {"timers"});
  // A null new value fails without a call; alarm(0) after alarm(5) and a short sleep sees
  // 4.998 s left and answers 5.
  EXPECT_EQ(r.console,
            "set 0 0\nget 0 0\ninterval 1.250000 value<=7 1\nnull -1 14\nalarm 0\nalarm 5\nalarm 0\ntimers done\n");
  EXPECT_EQ(r.exit_status, 0);

  // Operation 6 sets a timer and 7 reads one, with the timer's number in the high half. A set
  // carries the interval and then the value, each as seconds and microseconds: 1, 250000, 7, 0
  // repeats every 1.25 s after a first 7 s.
  const std::vector<std::uint64_t> expected[] = {
      {op_word(6, 1), 1, 250000, 7, 0},  // ITIMER_VIRTUAL
      {op_word(7, 1)},
      {op_word(6, 0), 0, 0, 5, 0},       // alarm(5): ITIMER_REAL
      {op_word(6, 0), 0, 0, 0, 0},
      {op_word(6, 0), 0, 0, 0, 0},
  };
  auto calls = itas_calls(r);
  // Five calls for six requests: one set, one get and three alarms, while the null new value never
  // reaches the server.
  ASSERT_EQ(calls.size(), std::size(expected));
  for (std::size_t i = 0; i < calls.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].words, expected[i]);
    EXPECT_TRUE(calls[i].items.empty());
  }
  // This is the reply to the alarm(0) that cancels alarm(5). Its third and fourth words are the
  // seconds and microseconds that were left.
  ASSERT_EQ(calls[3].reply_words.size(), 4u);
  EXPECT_EQ(calls[3].reply_words[2], 4u);
  // Four seconds and a remainder must be answered as 5, so the library rounds up; cutting the
  // fraction off would give 4.
  EXPECT_NE(calls[3].reply_words[3], 0u);
}

TEST(LibcSysSignal, AlternateStackSetAndQueried) {
  auto r = run("sys_signal", {"stack"});
  EXPECT_EQ(r.console, "set 0 0\nquery 0 0\nsp 1 size 16384 flags 0\nbad -1 22\nstack done\n");
  EXPECT_EQ(r.exit_status, 0);
  auto calls = itas_calls(r);
  // The third call is the bad request, so it too was sent to the server before it failed with 22.
  ASSERT_EQ(calls.size(), 3u);
  // The words are the operation, the stack's address, its flags and its size. The address depends
  // on the guest's layout and is left unchecked.
  ASSERT_EQ(calls[0].words.size(), 4u);
  EXPECT_EQ(calls[0].words[0], 3u);
  EXPECT_EQ(calls[0].words[2], 0u);
  EXPECT_EQ(calls[0].words[3], 16384u);
  // A null new stack is {null, flags -1, size 0}.
  EXPECT_EQ(calls[1].words, (std::vector<std::uint64_t>{3, 0, ~std::uint64_t{0}, 0}));
  for (auto const& c : calls)
    expect_thread_item(c);
}

TEST(LibcSysSignal, FixedAnswersWithoutTheServer) {
  // The signal server is present in this run, so the missing calls show that the library gives
  // these answers by itself.
  auto r = run("sys_signal", {"fixed"});
  EXPECT_EQ(r.console,
            "sigsuspend -1 14\nsigpause -1 14\nsigwait -1 22\nkillpg -1 1\nkill-big 22 errno 0\nkill-zero 0 errno 0\n"
            "gsignal-int -1 0\ngsignal-urg 0 0\nfixed done\n");
  EXPECT_EQ(r.exit_status, 0);
  // Only sigpause asks the server, for the current mask.
  auto calls = itas_calls(r);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].words, (std::vector<std::uint64_t>{op_word(4, 0xffffffff), 0}));
}

TEST(LibcSysSignal, WithoutTheSignalServiceEveryCallFailsWithEnosys) {
  auto r = run("sys_signal", {"no_server"}, false);
  // Error 38 is ENOSYS. Two lines differ in form: alarm has no way to report an error and answers
  // 0, and pthread_sigmask returns the error number itself and leaves errno at 0.
  EXPECT_EQ(r.console,
            "sigaction -1 38\nsigprocmask -1 38\nsigpending -1 38\nsigaltstack -1 38\nsetitimer -1 38\n"
            "getitimer -1 38\nsignal 1 38\nalarm 0 0\npthread_sigmask 38 0\nno_server done\n");
  EXPECT_EQ(r.exit_status, 0);
  // No message with the signal label may appear at all: the calls must fail before sending, not
  // because a send went wrong.
  EXPECT_TRUE(itas_calls(r).empty());
}

// ---------------------------------------------------------------- fixed answers

struct Fixed_case {
  // Serves both as the guest's argument and as the test's name, so it must be unique and made of
  // letters, digits and underscores.
  const char* group;
  const char* console;
};

// Each text is the complete console output and is compared exactly. The "= value errno" lines
// record the peculiarities as well: setuid returns -1 but leaves errno at 0, while setreuid also
// sets it to 1. A null pointer is printed as (nil).
const Fixed_case fixed_cases[] = {
    {"identity",
     "= 123 0\n= 123 0\n= 123 0\n= 123 0\n"
     "Unimplemented: setuid(5)\n= -1 0\nUnimplemented: seteuid(6)\n= -1 0\n"
     "Unimplemented: setgid(7)\n= -1 0\nUnimplemented: setegid(8)\n= -1 0\n"
     "Unimplemented: setreuid\n= -1 1\nUnimplemented: setregid\n= -1 1\n"
     "Unimplemented: getgroups()\n= -1 1\nUnimplemented: umask(18)\n= 0 0\n"
     "= 1 0\n= 1 0\n= 1 0\n"
     "This would be the prompt: 'Password: ', delivering something static\n"
     "This would be the prompt: 'Again: ', delivering something static\n"
     "getpass same 1 length 19\n"
     "= 0 0\n= -1 36\n= 0 0\nhost-is-node 1\n"},
    {"ipc",
     "ftok(/tmp/k, 7)\n= -1 38\nsemget(1, 2, 3)\n= -1 38\nsemctl(4, 5, 6)\n= -1 38\n"
     "semop(7, (nil), 8)\n= -1 38\nshmget(9, 4096, 10)\n= -1 38\nshmat(11, (nil), 12)\n= 1 38\n"
     "shmctl(13, 14, (nil))\n= -1 38\nshmdt((nil))\n= -1 38\n"},
    {"system",
     "= 2000 0\n= 1000 0\n= 512 0\n= 4096 0\n= 4 0\n= 200112 0\n"
     "sysconf: unknown command, name=12345\n= 0 0\n"
     "= 255 0\n= 1 0\n= 0 0\n= 0 0\naffinity 102\n= 0 0\naffinity 100\n= 4 0\n"
     "= 0 0\nOrvel|Orvel|0.x|aarch64|domain untouched 1\n"},
};

class LibcSysFixed : public testing::TestWithParam<Fixed_case> {};

TEST_P(LibcSysFixed, ConsoleShowsTheFixedAnswers) {
  auto r = run("sys_fixed", {GetParam().group});
  EXPECT_EQ(r.console, GetParam().console);
  EXPECT_EQ(r.exit_status, 0);
}

// The generator names each instance after its group; otherwise the instances would only be
// numbered.
INSTANTIATE_TEST_SUITE_P(Groups, LibcSysFixed, testing::ValuesIn(fixed_cases),
                         [](const testing::TestParamInfo<Fixed_case>& i) { return std::string(i.param.group); });

TEST(LibcSysFixedCalls, ProcessCalls) {
  auto r = run("sys_fixed", {"process"});
  // The text stops in the middle of the pipe() line because an address follows, which changes
  // whenever the guest is linked differently. Everything before it is compared exactly.
  const std::string before_pipe =
      "Unimplemented: fork()\n= -1 12\nUnimplemented: vfork()\n= -1 12\n"
      "Unimplemented: daemon(1, 0)\n= -1 12\n"
      "Unimplemented: execv(/bin/a)\n= -1 22\nUnimplemented: execvp(b)\n= -1 22\n"
      "Unimplemented: execve(/bin/c)\n= -1 22\nUnimplemented: execl(/bin/d)\n= -1 22\n"
      "Unimplemented: execlp(e)\n= -1 22\nUnimplemented: execle(/bin/f)\n= -1 22\n"
      "= -1 22\n"                                   // system
      "Unimplemented: popen(ls, r)\n= 1 0\n"        // null, errno untouched
      "Unimplemented: pclose(..)\n= 0 0\n"
      "= 95 0\n= 95 0\n= 95 0\n= 95 0\n= 95 0\n"   // posix_spawn and friends, silent
      "Unimplemented: wait((nil))\n= -1 10\nUnimplemented: wait3((nil), 5, (nil))\n= -1 1\n"
      "Unimplemented: waitpid(42)\n= -1 22\nUnimplemented: kill(9, 15)\n= -1 22\n"
      "= 2 0\n= 122 0\n= 7 0\n"
      "Unimplemented: setpgid(3, 4)\n= -1 1\nUnimplemented: setsid()\n= -1 0\n"
      "prctl(15, ...): void\n= 0 0\n"
      "= -1 22\n"                                   // getrusage
      "Unimplemented: getrlimit(7, (nil))\n= -1 22\nUnimplemented: setrlimit(6, (nil))\n= -1 22\n"
      "= -1 1\n"                                    // nice
      "= 3 0\nloads 0.7 0.7 0.7\n"
      "times stime 10 children 0 0 user<=now 1 user>0 1\n"
      "Unimplemented: pipe()\n    Caller 0x";
  EXPECT_EQ(r.console.substr(0, before_pipe.size()), before_pipe);
  // The last nine characters are the result line of pipe(), with the newline that ends the line
  // holding the address.
  EXPECT_EQ(r.console.substr(r.console.size() - 9), "\n= -1 22\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(LibcSysFixedCalls, FileTerminalAndTimerCalls) {
  auto r = run("sys_fixed", {"files"});
  const std::string lockf64 = "Unimplemented: lockf64(3, 1, 100)\n= -1 38\n";
  // These lines contain no addresses, so they can be matched as one block, which also fixes their
  // order.
  const std::string rest =
      "Unimplemented: fpathconf(1, 2)\n= -1 22\nUnimplemented: pathconf(/p, 3)\n= -1 22\n"
      "posix_fadvise(1, 10, 20, 2): void\n= 0 0\nposix_fadvise64(2, 30, 40, 3): void\n= 0 0\n";
  EXPECT_EQ(r.console.substr(0, lockf64.size()), lockf64);
  EXPECT_NE(r.console.find(rest), std::string::npos) << r.console;
  // The second argument of fstatfs is a pointer, so the match ends at its 0x prefix.
  EXPECT_NE(r.console.find("fstatfs(1, 0x"), std::string::npos);
  // This piece runs from the end of the fstatfs line, over its result, to the start of the
  // fstatfs64 line, and so shows that the two follow each other directly.
  EXPECT_NE(r.console.find("): unimplemented\n= -1 2\nfstatfs64(2, 0x"), std::string::npos);
  const std::string tail =
      "): unimplemented\n= -1 2\n"
      "tmpnam: unimplemented\n= 1 0\nunimplemented: ptsname(0)\n= 1 0\n"
      "Unimplemented: openpty(.., .., pty0, ..)\n= -1 22\nUnimplemented: tcsendbreak()\n= -1 22\n"
      "Unimplemented: cfmakeraw()\nUnimplemented: timer_create(clock_id)\n= -1 22\n"
      "Unimplemented: timer_delete(timer_id)\n= -1 22\nUnimplemented: timer_gettime(timer_id)\n= -1 22\n"
      "Unimplemented: timer_settime(timer_id)\n= -1 22\n";
  // With a shorter console the unsigned subtraction below would wrap and substr would throw,
  // hiding the real output.
  ASSERT_GE(r.console.size(), tail.size());
  EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
  EXPECT_EQ(r.exit_status, 0);
}

TEST(LibcSysFixedCalls, SocketCreationAndNameLookup) {
  auto r = run("sys_fixed", {"sockets"});
  // The output is matched in three pieces, because socketpair and getnameinfo print addresses
  // between them. This first piece ends where the address of the descriptor pair begins.
  const std::string first = "Unimplemented: socket(2, 1, 6)\n= -1 22\nUnimplemented: socketpair(1, 1, 0, 0x";
  EXPECT_EQ(r.console.substr(0, first.size()), first);
  // Starts after socketpair's address and ends before the first buffer address of getnameinfo, so
  // it covers the result of socketpair and the order of the two calls.
  EXPECT_NE(r.console.find(")\n= 1 95\nUnimplemented: getnameinfo((nil), 16, 0x"), std::string::npos);
  const std::string tail = ", 16, 1)\n= 1 0\n";
  EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
  EXPECT_EQ(r.exit_status, 0);
}

// ---------------------------------------------------------------- readiness and sockets

TEST(LibcSysReady, WaitsEndAtTheirDeadline) {
  auto r = run("sys_ready", {"timeouts"});
  // The guest prints whether it waited at least the given time, not how long it waited, so the
  // text stays the same when the timing shifts a little. The "cleared" flag shows that a timeout
  // also empties the descriptor set.
  EXPECT_EQ(r.console,
            "select-none 0 0\nselect waited>=50ms 1\nselect-console 0 0\nselect waited>=30ms 1 cleared 1\n"
            "poll-console 0 0\npoll waited>=20ms 1 revents 0\npoll-empty 0 0\npoll waited>=10ms 1\n"
            "ppoll-console 0 0\nppoll waited>=15ms 1\ntimeouts done\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(LibcSysReady, ChecksOfClosedAndUnreadyDescriptors) {
  auto r = run("sys_ready", {"checks"});
  // select and poll treat a closed descriptor differently: select fails as a whole and leaves its
  // sets alone, while poll succeeds, counts the entry and marks it. The revents values are
  // hexadecimal, so 20 is POLLNVAL.
  EXPECT_EQ(r.console,
            "select-closed -1 77\nunchanged 1 1\n"            // EBADFD, sets untouched
            "select-once 0 0\ncleared 1\n"                     // the console is never ready
            "pselect-negative -1 22\n"
            "select-2000 0 0\nbeyond kept 1\n"                 // only 0..1023 are examined
            "poll-negative 0 0\nrevents 0\n"
            "poll-closed 1 0\nrevents 0 0 20\n"                // POLLNVAL
            "ppoll-closed 1 0\nrevents 20\n"
            "gsignal-2 -1 0\ngsignal-23 0 0\nchecks done\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(LibcSysReady, DataspaceFileIsReadableAtOnce) {
  // The second argument names the file the guest waits on; its own program file serves, as it is
  // sure to be in the rom.
  auto r = run("sys_ready", {"ds_file", "rom/tests/libc/sys_ready"});
  // Both calls report one ready descriptor, and the revents value 1 is POLLIN.
  EXPECT_EQ(r.console, "select-ds 1 0\nreadable 1\npoll-ds 1 0\nrevents 1\nds_file done\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(LibcSysSocket, CallsOnTheConsoleAndOnAClosedDescriptor) {
  // The names must stand in the order in which the guest makes the calls, since the expected text
  // is built by walking this list.
  static const char* const calls[] = {"bind",   "connect",    "send",       "recv",   "sendto",
                                      "recvfrom", "sendmsg",  "recvmsg",    "getsockopt", "setsockopt",
                                      "listen", "accept",     "shutdown",   "getsockname", "getpeername"};
  std::string expected;
  // Descriptor 1 is open but no socket and gives ENOTSOCK (88); descriptor 40 is not open and
  // gives EBADF (9). Each of them yields a heading and fifteen lines, beginning "fd 1", "bind -1
  // 88".
  for (auto [fd, err] : {std::pair{1, 88}, std::pair{40, 9}}) {
    expected += "fd " + std::to_string(fd) + "\n";
    for (const char* c : calls)
      expected += std::string(c) + " -1 " + std::to_string(err) + "\n";
  }
  auto r = run("sys_ready", {"sockets"});
  EXPECT_EQ(r.console, expected + "sockets done\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(LibcSysSocket, SocketFileResultsErrorsAndReadiness) {
  auto r = run("sys_ready", {"socket_file"});
  // The "sock:" lines come before the matching results and show that send and recv reached the
  // installed file. select counts bits over all its sets, so "sets 1 0 1" gives 2, whereas poll
  // counts entries, so one writable entry gives 1 and two entries with an error give 2.
  EXPECT_EQ(r.console,
            "installed 1\nsock: send 3 7\nsend 3 0\nsock: recv 2 0\nrecv 2 0\n"
            "accept -1 11\nlisten 0 0\nlisten-bad -1 22\n"
            "connect -1 88\n"                                  // left at the default
            "select-none 0 0\nselect-read-except 2 0\nsets 1 0 1\n"
            "poll-write 1 0\nrevents 0 4\n"
            "poll-except 2 0\nrevents 8 8\n"                   // POLLERR whatever was asked
            "socket_file done\n");
  EXPECT_EQ(r.exit_status, 0);
}

}  // namespace
