// The vqrun command line, run as a subprocess: options, exit statuses, what goes to
// standard output and standard error.
#include <fstream>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "vqrun.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // exit status, or -1 if vqrun did not exit normally
  std::string out, err;
};

std::vector<std::string> lines_of(std::string const& s) {
  std::vector<std::string> v;
  std::size_t p = 0;
  while (p < s.size()) {
    std::size_t e = s.find('\n', p);
    if (e == std::string::npos)
      e = s.size();
    v.push_back(s.substr(p, e - p));
    p = e + 1;
  }
  return v;
}

// Runs vqrun with `args`, standard input from `input` (default /dev/null), and collects both
// output streams. A run that does not end within a minute is killed (a hang is a failure).
// The command line's default clock is the real one; tests ask for the virtual clock
// explicitly, so vqrun() adds --clock virtual unless the case names a clock, and
// vqrun_as_typed() passes the arguments as they are.
Outcome vqrun_as_typed(std::vector<std::string> const& args, char const* input = "/dev/null");

Outcome vqrun(std::vector<std::string> args, char const* input = "/dev/null") {
  bool named = false;
  for (auto const& a : args)
    named = named || a.rfind("--clock", 0) == 0;
  if (!named)
    args.insert(args.begin(), {"--clock", "virtual"});
  return vqrun_as_typed(args, input);
}

// Called whenever output arrives, with vqrun's process id and what it wrote so far.
using Watch = std::function<void(pid_t, Outcome const&)>;
Outcome vqrun_watched(std::vector<std::string> const& args, char const* input, Watch const& watch);

Outcome vqrun_as_typed(std::vector<std::string> const& args, char const* input) {
  return vqrun_watched(args, input, nullptr);
}

Outcome vqrun_watched(std::vector<std::string> const& args, char const* input, Watch const& watch) {
  Outcome r;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input, O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char*> argv;
  std::string prog = VQRUN;
  argv.push_back(prog.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    ADD_FAILURE() << "cannot start " << prog;
    return r;
  }
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (open_fds > 0) {
    int n = poll(fds, 2, 1000);
    if (n < 0)
      break;
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "vqrun did not finish";
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, std::size_t(got));
        if (watch)
          watch(pid, r);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0)
      close(f.fd);
  int ws = 0;
  if (waitpid(pid, &ws, 0) == pid && WIFEXITED(ws))
    r.status = WEXITSTATUS(ws);
  return r;
}

std::string const hello_text = "Hello from the guest (freestanding)\n";

// A scratch directory removed at the end of the test.
struct Temp_dir {
  fs::path path;
  Temp_dir() {
    std::string t = (fs::temp_directory_path() / "vqrun-cli-XXXXXX").string();
    char* p = mkdtemp(t.data());
    EXPECT_NE(p, nullptr);
    path = t;
  }
  ~Temp_dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// ---------------------------------------------------------------- the command line itself

TEST(Cli, HelpMentionsEveryOption) {
  Outcome r = vqrun({"--help"});
  EXPECT_EQ(r.status, 0);
  for (char const* word : {"--rom", "--no-default-rom", "-E", "--clock", "real", "virtual", "--trace", "ipc",
                           "ipc-raw", "--trace-output", "--trace-kind", "--count", "--time-limit", "--gdb",
                           "--uid", "--euid", "--gid", "--egid", "PROGRAM", "ARGS"})
    EXPECT_NE(r.out.find(word), std::string::npos) << "help lacks " << word << ":\n" << r.out;
}

struct Bad_command_line {
  char const* what;
  std::vector<std::string> args;
};

class CliBadCommandLine : public ::testing::TestWithParam<Bad_command_line> {};

TEST_P(CliBadCommandLine, ExitsWithTwoAndRunsNothing) {
  Outcome r = vqrun(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "") << "nothing may run";
  EXPECT_FALSE(r.err.empty()) << "the reason goes to standard error";
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliBadCommandLine,
    ::testing::Values(Bad_command_line{"unknown_option", {"--bogus", "rom/hello"}},
                      Bad_command_line{"no_program", {}},
                      Bad_command_line{"options_but_no_program", {"--count", "--clock", "virtual"}},
                      Bad_command_line{"env_without_equals", {"-E", "FOO", "rom/hello"}},
                      Bad_command_line{"env_without_name", {"-E", "=1", "rom/hello"}},
                      Bad_command_line{"env_without_value", {"-E"}},
                      Bad_command_line{"unknown_clock", {"--clock", "sundial", "rom/hello"}},
                      Bad_command_line{"unknown_trace", {"--trace=syscalls", "rom/hello"}},
                      Bad_command_line{"unknown_trace_kind", {"--trace-kind", "rm,files", "rom/hello"}},
                      Bad_command_line{"trace_output_unwritable", {"--trace-output", "/nonexistent/dir/trace", "rom/hello"}},
                      Bad_command_line{"negative_time_limit", {"--time-limit", "-1", "rom/hello"}},
                      Bad_command_line{"nan_time_limit", {"--time-limit", "nan", "rom/hello"}},
                      Bad_command_line{"infinite_time_limit", {"--time-limit", "inf", "rom/hello"}},
                      Bad_command_line{"time_limit_below_a_microsecond", {"--time-limit", "0.0000001", "rom/hello"}},
                      Bad_command_line{"uid_not_a_number", {"--uid", "root", "rom/hello"}},
                      Bad_command_line{"negative_uid", {"--uid", "-5", "rom/hello"}},
                      Bad_command_line{"profile_zero", {"--profile", "0", "rom/hello"}},
                      Bad_command_line{"missing_rom_directory", {"--rom", "/nonexistent/rom", "rom/hello"}},
                      Bad_command_line{"gdb_port_not_a_number", {"--gdb", "x", "rom/hello"}},
                      Bad_command_line{"gdb_port_out_of_range", {"--gdb", "70000", "rom/hello"}},
                      Bad_command_line{"gdb_on_another_host", {"--gdb", "192.0.2.1:1234", "rom/hello"}},
                      Bad_command_line{"memory_limit_below_1M", {"--memory-limit", "1000K", "rom/hello"}},
                      Bad_command_line{"memory_limit_above_48G", {"--memory-limit", "49G", "rom/hello"}},
                      Bad_command_line{"memory_limit_unknown_unit", {"--memory-limit", "12T", "rom/hello"}},
                      Bad_command_line{"memory_limit_negative", {"--memory-limit", "-1G", "rom/hello"}},
                      Bad_command_line{"memory_limit_overflow", {"--memory-limit", "18446744073709551615G", "rom/hello"}}),
    [](auto const& info) { return std::string(info.param.what); });

// Profiling in pieces of one, two or three instructions observes the program without
// changing it: a load-exclusive and its store-exclusive falling into different pieces still
// pair (the C library's locks are such loops), and the instruction counts stay the same.
TEST(Cli, ProfileInTinyPiecesChangesNothing) {
  auto total_of = [](std::string const& err) {
    std::size_t p = err.find("count: total instructions=");
    return p == std::string::npos ? std::string() : err.substr(p, err.find(' ', p + 26) - p);
  };
  // The greeter's start takes the C library's locks; two lines, then the time limit.
  Outcome plain = vqrun({"--count", "--time-limit", "1.5", "rom/greeter"});
  ASSERT_EQ(plain.status, 205) << plain.err;
  ASSERT_EQ(plain.out, "Hi World! (shared)\nHi World! (shared)\n");
  for (char const* n : {"1", "2", "3"}) {
    Outcome r = vqrun({"--count", "--time-limit", "1.5", "--profile", n, "rom/greeter"});
    EXPECT_EQ(r.status, 205) << "--profile " << n << ":\n" << r.err;
    EXPECT_EQ(r.out, plain.out) << "--profile " << n;
    EXPECT_EQ(total_of(r.err), total_of(plain.err)) << "--profile " << n;
    EXPECT_NE(r.err.find("profile: "), std::string::npos) << r.err;
  }
}

// A bad value is explained in a line, not with the full range of a double; a directory
// given as the program is named as such.
TEST(Cli, BadValuesAndProgramsAreExplainedBriefly) {
  Outcome r = vqrun({"--time-limit", "-1", "rom/hello"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("0 or more"), std::string::npos) << r.err;
  EXPECT_LT(r.err.size(), 300u) << r.err;
  r = vqrun({"--uid", "-5", "rom/hello"});
  EXPECT_NE(r.err.find("from 0 to 4294967295"), std::string::npos) << r.err;
  r = vqrun({"."});
  EXPECT_EQ(r.status, 207);
  EXPECT_NE(r.err.find(". is a directory, not a program"), std::string::npos) << r.err;
  r = vqrun({"/nonexistent/program"});
  EXPECT_EQ(r.status, 207);
  EXPECT_NE(r.err.find("cannot start /nonexistent/program: No such file or directory"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- trace and counters

// The raw form: label, flags, words and items as they crossed the kernel boundary.
TEST(Cli, TraceIpcRawPrintsOneLinePerIpc) {
  Outcome r = vqrun({"--trace=ipc-raw", "rom/hello"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, hello_text);
  auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  // 36 bytes of text: the operation word, the count (0x24) and five words of text.
  std::regex log_send(R"(\[ *[0-9]+\.[0-9]{6}\] T1 send 0x[0-9a-f]+ log label=-13 flags=0x2000 )"
                      R"(w=\[0 24( [0-9a-f]+){5}\] i=\[\] -> sent)");
  std::regex exit_call(R"(\[ *[0-9]+\.[0-9]{6}\] T1 call 0x[0-9a-f]+ parent label=16386 flags=0 )"
                       R"(w=\[0 0 0\] i=\[\] -> ended the run)");
  EXPECT_TRUE(std::regex_match(lines[0], log_send)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], exit_call)) << lines[1];
  // The text itself is in the words, little-endian: "Hello fr" is 7266206f6c6c6548.
  EXPECT_NE(lines[0].find(" 7266206f6c6c6548 "), std::string::npos) << lines[0];
}

// The default form names each operation with its arguments and its result.
TEST(Cli, TraceIpcPrintsEachOperationDecoded) {
  Outcome r = vqrun({"--trace=ipc", "rom/hello"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, hello_text);
  auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  std::regex log_send(R"(\[ *[0-9]+\.[0-9]{6}\] T1 send 0x[0-9a-f]+ )"
                      R"(log\.write\("Hello from the guest \(freestanding\)\\n"\) -> sent)");
  std::regex exit_call(R"(\[ *[0-9]+\.[0-9]{6}\] T1 call 0x[0-9a-f]+ parent\.signal\(sig=0, value=0\) -> ended the run)");
  EXPECT_TRUE(std::regex_match(lines[0], log_send)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], exit_call)) << lines[1];
}

TEST(Cli, TraceOutputGoesToTheFile) {
  Temp_dir tmp;
  std::string file = (tmp.path / "trace.txt").string();
  Outcome r = vqrun({"--trace-output", file, "rom/hello"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, hello_text);
  EXPECT_EQ(r.err, "") << "the trace goes to the file only";
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_NE(lines[0].find(" log.write(\"Hello from"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" parent.signal(sig=0, value=0) -> ended the run"), std::string::npos) << lines[1];
  // The raw form goes there too.
  r = vqrun({"--trace=ipc-raw", "--trace-output=" + file, "rom/hello"});
  EXPECT_EQ(r.err, "");
  std::ifstream again(file);
  text.assign(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" log label=-13 flags=0x2000 w=[0 24 "), std::string::npos) << text;
}

struct Kind_filter {
  char const* what;
  std::vector<std::string> args;
  std::vector<std::string> kinds;  // every line's object kind is one of these
  unsigned min_lines;
};

class CliTraceKind : public ::testing::TestWithParam<Kind_filter> {};

// Only IPCs to objects of the kinds asked for are traced.
TEST_P(CliTraceKind, OnlyTheseKindsAreTraced) {
  Kind_filter const& f = GetParam();
  std::vector<std::string> args = f.args;
  args.insert(args.end(), {"rom/tests/libc/hello_libc"});
  Outcome r = vqrun(args);
  EXPECT_EQ(r.status, 3) << r.err;  // hello_libc's own status
  auto lines = lines_of(r.err);
  EXPECT_GE(lines.size(), f.min_lines) << r.err;
  std::regex line(R"(\[ *[0-9]+\.[0-9]{6}\] T[0-9]+ [a-z_]+ 0x[0-9a-f]+ ([a-z_]+)[. ].*)");
  for (auto const& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    std::string kind = m[1];
    // A decoded line names the protocol, and the kind where the object is of another kind.
    if (kind == "ds")
      kind = "dataspace";
    else if (kind == "ns")
      kind = "namespace";
    EXPECT_NE(std::find(f.kinds.begin(), f.kinds.end(), kind), f.kinds.end()) << l;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliTraceKind,
    ::testing::Values(Kind_filter{"one_kind", {"--trace-kind", "rm"}, {"rm"}, 5},
                      Kind_filter{"comma_list", {"--trace=ipc", "--trace-kind=log,parent"}, {"log", "parent"}, 2},
                      Kind_filter{"repeated", {"--trace-kind", "namespace", "--trace-kind", "parent"},
                                  {"namespace", "parent"}, 2},
                      Kind_filter{"raw", {"--trace=ipc-raw", "--trace-kind", "dataspace"}, {"dataspace"}, 3}),
    [](auto const& info) { return std::string(info.param.what); });

TEST(Cli, TraceTakesItsValueAsASeparateArgumentToo) {
  Outcome r = vqrun({"--trace", "ipc", "rom/hello"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines_of(r.err).size(), 2u) << r.err;
}

TEST(Cli, WithoutTraceStandardErrorStaysEmpty) {
  Outcome r = vqrun({"rom/hello"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, hello_text);
  EXPECT_EQ(r.err, "");
}

TEST(Cli, CountPrintsPerThreadAndTotalLines) {
  Outcome r = vqrun({"--count", "rom/hello"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, hello_text);
  auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_match(lines[0], m1, std::regex(R"(count: T1 \(main\) instructions=([0-9]+) ipcs=2)")))
      << lines[0];
  ASSERT_TRUE(std::regex_match(lines[1], m2, std::regex(R"(count: total instructions=([0-9]+) ipcs=2( .*)?)")))
      << lines[1];
  EXPECT_EQ(m1[1], m2[1]) << "one thread: its count is the total";
  EXPECT_GT(std::stoull(m1[1]), 0u);
}

// ---------------------------------------------------------------- exit statuses

struct Ending {
  char const* what;
  std::vector<std::string> args;
  int status;
  char const* report;  // start of the one line on standard error, or "" for none
};

class CliEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(CliEnding, ExitStatusAndReport) {
  Ending const& e = GetParam();
  Outcome r = vqrun(e.args);
  EXPECT_EQ(r.status, e.status) << r.err;
  if (!*e.report) {
    EXPECT_EQ(r.err, "");
    return;
  }
  auto lines = lines_of(r.err);
  ASSERT_GE(lines.size(), 1u) << r.err;
  EXPECT_EQ(lines[0].rfind(e.report, 0), 0u) << lines[0];
  // A fault's line is followed by its instruction and backtrace, indented; other endings
  // say it in one line.
  bool fault = e.status >= 201 && e.status <= 203;
  if (!fault)
    EXPECT_EQ(lines.size(), 1u) << r.err;
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind("vqrun:   ", 0), 0u) << lines[i];
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliEnding,
    ::testing::Values(
        Ending{"program_status", {"rom/tests/layout"}, 7, ""},
        Ending{"page_fault_read", {"rom/tests/kernel_cases", "fault_read"}, 201, "vqrun: page fault: read at 0x10 "},
        Ending{"page_fault_write", {"rom/tests/kernel_cases", "fault_write"}, 201, "vqrun: page fault: write at "},
        Ending{"execute_unmapped", {"rom/tests/kernel_cases", "jump"}, 201, "vqrun: page fault: execute at 0x12345678"},
        Ending{"undefined_instruction", {"rom/tests/kernel_cases", "undef"}, 202, "vqrun: undefined instruction"},
        Ending{"breakpoint", {"rom/tests/kernel_cases", "brk"}, 203, "vqrun: exception: breakpoint"},
        Ending{"deadlock", {"rom/tests/kernel_cases", "deadlock"}, 204, "vqrun: deadlock:"},
        Ending{"time_limit", {"--time-limit", "0.01", "rom/tests/kernel_cases", "spin"}, 205, "vqrun: time limit"},
        Ending{"time_limit_in_a_ret_loop", {"--time-limit", "0.01", "rom/tests/cpu_cases", "ret"}, 205,
               "vqrun: time limit"},
        Ending{"memory_limit", {"--memory-limit", "256M", "rom/tests/layout"}, 7, ""},
        Ending{"device_as_program", {"/dev/zero"}, 207, "vqrun: cannot start /dev/zero is not a regular file"},
        Ending{"debugger_continues", {"rom/tests/kernel_cases", "debugger"}, 0, ""},
        Ending{"missing_program", {"rom/no_such_program"}, 207, "vqrun: cannot start"}),
    [](auto const& info) { return std::string(info.param.what); });

// Calls that break the system-call ABI: a warning line on standard error for each of the
// first eight, then the total; the program runs on to its own exit.
TEST(Cli, AbiViolationsAreWarnedOnStandardError) {
  Outcome r = vqrun({"rom/tests/strict_cases", "abi"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 9u) << r.err;
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_EQ(lines[i].rfind("vqrun: ABI violation: T1 (main) ", 0), 0u) << lines[i];
  EXPECT_NE(lines[0].find(" call 0x1000 at pc 0x"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(": second argument 0x1, not 0"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find(": reserved destination bits 0x10 set"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[8], "vqrun: 17 ABI violations in all, the first 8 shown");
}

TEST(Cli, FaultReportNamesThreadPcAndSymbol) {
  Outcome r = vqrun({"rom/tests/kernel_cases", "fault_read"});
  EXPECT_EQ(r.status, 201);
  EXPECT_NE(r.err.find("T1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pc 0x"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("case_fault_read"), std::string::npos) << r.err;
}

// The store that faulted, disassembled, and the calls that led to it, innermost first,
// each with its symbol.
TEST(Cli, FaultReportShowsTheInstructionAndABacktrace) {
  Outcome r = vqrun({"rom/tests/libc/fault_backtrace"});
  EXPECT_EQ(r.status, 201) << r.err;
  EXPECT_EQ(r.out, "going down\n");
  auto lines = lines_of(r.err);
  ASSERT_GE(lines.size(), 6u) << r.err;
  EXPECT_EQ(lines[0].rfind("vqrun: page fault: write at 0 in thread T1 (main), pc 0x", 0), 0u) << lines[0];
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, std::regex(R"(vqrun:   (0x[0-9a-f]+): str w[0-9]+, \[x[0-9]+\])")))
      << lines[1];
  EXPECT_NE(lines[0].find("pc " + m[1].str() + " <level_two+0x"), std::string::npos) << lines[0];
  char const* frames[] = {"level_two", "level_one", "main", "__uClibc_main"};
  for (unsigned i = 0; i < 4; ++i) {
    std::regex frame("vqrun:   #" + std::to_string(i) + " 0x[0-9a-f]+ <" + frames[i] + "\\+0x[0-9a-f]+ in rom/"
                     "(tests/libc/fault_backtrace|libc\\.so)>");
    EXPECT_TRUE(std::regex_match(lines[2 + i], frame)) << lines[2 + i];
  }
}

struct Interrupted_run {
  char const* what;
  std::vector<std::string> args;
  char const* running;  // output that shows the program runs
};

class CliInterrupt : public ::testing::TestWithParam<Interrupted_run> {};

// Ctrl-C ends the run cleanly before the next slice of guest code, with the usual output at
// the end (the counts) and the status a shell expects of a program stopped by SIGINT.
TEST_P(CliInterrupt, CountsArePrintedAfterCtrlC) {
  Interrupted_run const& c = GetParam();
  bool sent = false;
  Outcome r = vqrun_watched(c.args, "/dev/null", [&](pid_t pid, Outcome const& so_far) {
    if (!sent && so_far.out.find(c.running) != std::string::npos) {
      sent = true;
      kill(pid, SIGINT);
    }
  });
  ASSERT_TRUE(sent) << r.out << r.err;
  EXPECT_EQ(r.status, 130) << r.err;
  auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(count: T1 \(main\) instructions=[1-9][0-9]* ipcs=[1-9][0-9]*)")))
      << lines[0];
  EXPECT_EQ(lines[1].rfind("count: total instructions=", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "vqrun: interrupted");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliInterrupt,
    ::testing::Values(Interrupted_run{"computing", {"--count", "--clock", "virtual", "rom/tests/kernel_cases", "busy"}, "busy\n"},
                      Interrupted_run{"waiting", {"--count", "--clock", "real", "rom/greeter"}, "Hi World!"}),
    [](auto const& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------- what reaches the guest

TEST(Cli, EnvironmentAndArgumentsReachTheGuest) {
  Outcome r = vqrun({"-E", "A=1", "-E", "LONGER_NAME=two words", "rom/tests/layout", "first", "-x", "--count"});
  EXPECT_EQ(r.status, 7);
  auto lines = lines_of(r.out);
  auto has = [&](std::string const& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("argc 4")) << r.out;
  EXPECT_TRUE(has("argv[0] rom/tests/layout")) << r.out;
  EXPECT_TRUE(has("argv[1] first")) << r.out;
  // Options after PROGRAM belong to the program.
  EXPECT_TRUE(has("argv[2] -x")) << r.out;
  EXPECT_TRUE(has("argv[3] --count")) << r.out;
  EXPECT_TRUE(has("env A=1")) << r.out;
  EXPECT_TRUE(has("env LONGER_NAME=two words")) << r.out;
  EXPECT_EQ(r.err, "") << "--count after PROGRAM is not vqrun's";
}

TEST(Cli, IdentityValuesReachTheAuxiliaryVector) {
  Outcome r = vqrun({"--uid", "5", "--euid", "6", "--gid", "7", "--egid", "8", "rom/tests/layout"});
  EXPECT_EQ(r.status, 7);
  auto lines = lines_of(r.out);
  auto has = [&](std::string const& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  // AT_UID 11, AT_EUID 12, AT_GID 13, AT_EGID 14.
  EXPECT_TRUE(has("aux 11 5")) << r.out;
  EXPECT_TRUE(has("aux 12 6")) << r.out;
  EXPECT_TRUE(has("aux 13 7")) << r.out;
  EXPECT_TRUE(has("aux 14 8")) << r.out;
}

// Standard output is a pipe and vqrun leaves with _exit: everything the guest wrote must
// still be there, the same as an in-process run collects.
TEST(Cli, ConsoleOutputIntoAPipeIsComplete) {
  std::vector<std::string> args = {"one", "two", "three"};
  Vqsim::Options o;
  o.rom_dirs = {VQ_ROM};
  o.program = "rom/tests/layout";
  o.args = args;
  o.env = {"A=1"};
  Vqsim::Simulator sim(o);
  Vqsim::Result expected = sim.run();
  ASSERT_EQ(expected.exit_status, 7);
  ASSERT_GT(expected.console.size(), 500u);

  std::vector<std::string> cmd = {"--rom", VQ_ROM, "-E", "A=1", "rom/tests/layout"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  Outcome r = vqrun(cmd);
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, expected.console);
}

// ---------------------------------------------------------------- rom directories

TEST(Cli, RomDirectoryServesItsFiles) {
  Temp_dir tmp;
  fs::copy_file(fs::path(VQ_ROM) / "hello", tmp.path / "greet");
  fs::create_directory(tmp.path / "sub");
  fs::copy_file(fs::path(VQ_ROM) / "hello", tmp.path / "sub" / "nested");

  Outcome r = vqrun({"--rom", tmp.path.string(), "rom/greet"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, hello_text);

  r = vqrun({"--rom=" + tmp.path.string(), "rom/sub/nested"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, hello_text);

  // The runtime's own rom tree is served after the given directories (so the libraries are
  // always found), unless --no-default-rom asks for the given ones alone.
  r = vqrun({"--rom", tmp.path.string(), "rom/hello"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, hello_text);
  r = vqrun({"--no-default-rom", "--rom", tmp.path.string(), "rom/hello"});
  EXPECT_EQ(r.status, 207) << r.err;
  r = vqrun({"--no-default-rom", "rom/hello"});
  EXPECT_EQ(r.status, 2) << r.err;
  r = vqrun({"--rom", (tmp.path / "missing").string(), "rom/hello"});
  EXPECT_EQ(r.status, 2) << r.err;
}

TEST(Cli, SeveralRomDirectoriesMergeAndTheFirstWins) {
  Temp_dir tmp;
  // A "hello" that is really the layout program (exit status 7).
  fs::copy_file(fs::path(VQ_ROM) / "tests" / "layout", tmp.path / "hello");

  Outcome r = vqrun({"--rom", tmp.path.string(), "--rom", VQ_ROM, "rom/hello"});
  EXPECT_EQ(r.status, 7) << r.err;
  r = vqrun({"--rom", VQ_ROM, "--rom", tmp.path.string(), "rom/hello"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, hello_text);
  // Files of the second directory are found too.
  r = vqrun({"--rom", tmp.path.string(), "--rom", VQ_ROM, "rom/tests/kernel_cases", "fault_read"});
  EXPECT_EQ(r.status, 201) << r.err;
}

// ---------------------------------------------------------------- clocks

// A program started by hand runs on the real clock: its timeouts take host time.
TEST(Cli, TheCommandLineDefaultsToTheRealClock) {
  auto start = std::chrono::steady_clock::now();
  Outcome r = vqrun_as_typed({"rom/tests/kernel_cases", "timeouts"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GE(took, std::chrono::milliseconds(200));
}

// The real clock waits in host time (about a second here). How punctual the wake-ups are
// depends on the host's load, so only the outcomes are checked, not the on-time verdicts.
TEST(Cli, RealClockTimeoutsExpire) {
  Outcome r = vqrun({"--clock", "real", "rom/tests/kernel_cases", "timeouts"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  char const* prefixes[] = {"relative -2003 ", "zero -2003 ", "absolute -2003 ", "absolute-past -2003",
                            "second -2003"};
  for (unsigned i = 0; i < 5; ++i)
    EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i];
}

TEST(Cli, VirtualClockTimeoutsAreExact) {
  Outcome r = vqrun({"--clock", "virtual", "rom/tests/kernel_cases", "timeouts"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "relative -2003 on-time\nzero -2003 immediate\nabsolute -2003 on-time\nabsolute-past -2003\n"
            "second -2003\n");
}

}  // namespace

TEST(Cli, StandardInputReachesAProgramWaitingOnTheConsole) {
  Temp_dir dir;
  std::string in = (dir.path / "input").string();
  std::ofstream(in) << "typed-in\n";
  Outcome r = vqrun({"rom/tests/service_cases", "console_wait", "0"}, in.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("down 0 woke-after-input yes\nafter 16: 0 9 end 'typed-in\n'"), std::string::npos) << r.out;
  // Without input the same program waits on a console that will never answer: a deadlock.
  Outcome none = vqrun({"rom/tests/service_cases", "console_wait", "0"});
  EXPECT_EQ(none.status, 204);
  EXPECT_NE(none.err.find("vqrun: deadlock"), std::string::npos) << none.err;
}
