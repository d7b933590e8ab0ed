// Debian's gdb-multiarch against `vqrun --gdb` in batch mode, as a developer would use it:
// breakpoints by name, backtraces through the C library, stepping, printing variables and
// strings, threads, a fault, and the program's exit. gdb runs in an empty directory, so it
// finds the libraries only through what the stub tells it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs vqrun as a debugging target, drives it with gdb in batch mode, and checks gdb's output and
// vqrun's exit status against a table of cases. `debug` carries out one session: it starts vqrun,
// polls its error file for the announced port, writes the command script, starts gdb, drains gdb's
// output and then collects both processes. The files of a session live in a temporary directory
// that is read back before it is removed. The test consumes the output one regex at a time, so a
// case also fixes the order of what gdb prints.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The first executable match in PATH order wins; an empty result makes the test skip itself.
std::string find_gdb() {
  char const* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  std::string d;
  while (std::getline(dirs, d, ':'))
    if (!d.empty() && ::access((d + "/gdb-multiarch").c_str(), X_OK) == 0)
      return d + "/gdb-multiarch";
  return {};
}

std::string slurp(fs::path const& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// `args` is taken by value because argv needs mutable pointers that stay valid until posix_spawn
// returns. args[0] is used as a path and is not looked up in PATH. Returns -1 if the process
// cannot be started.
pid_t spawn(std::vector<std::string> args, fs::path const& cwd, int out_fd, int err_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates on 1 and 2 lose the close-on-exec flag, so the child keeps them while the
  // O_CLOEXEC originals disappear.
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Exit status of `pid`, killing it after `seconds`; -1 if it did not exit by itself.
int wait_for(pid_t pid, int seconds) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int ws = 0;
    pid_t r = waitpid(pid, &ws, WNOHANG);
    if (r == pid)
      return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    if (r < 0)
      return -1;
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      // A blocking wait is fine after SIGKILL, and it reaps the child so that no zombie is left.
      waitpid(pid, &ws, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

struct Session {
  int vqrun_status = -1;
  std::string gdb_output, console, vqrun_errors;
};

// vqrun waits for gdb with PROGRAM (a rom name); gdb gets the program file and `commands`
// after "target remote".
Session debug(std::string const& gdb, std::string const& program, std::vector<std::string> const& args,
              std::string const& commands, bool in_build_dir) {
  Session s;
  std::string t = (fs::temp_directory_path() / "vqrun-gdb-XXXXXX").string();
  if (!mkdtemp(t.data())) {
    ADD_FAILURE() << "mkdtemp";
    return s;
  }
  fs::path dir = t;
  int out = ::open((dir / "console").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int err = ::open((dir / "errors").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  std::vector<std::string> vq = {VQRUN, "--clock", "virtual", "--gdb", "0", "rom/" + program};
  vq.insert(vq.end(), args.begin(), args.end());
  pid_t vqrun = spawn(vq, dir, out, err);
  ::close(out);
  ::close(err);
  if (vqrun < 0) {
    ADD_FAILURE() << "cannot start vqrun";
    return s;
  }
  std::smatch m;
  std::string said;
  std::regex listening("vqrun: waiting for gdb on 127\\.0\\.0\\.1:([0-9]+)\n");
  // Up to 1000 rounds of 10 ms give vqrun about ten seconds to announce its port. `m` refers into
  // `said`, so `said` must not change between the match and the use of m[1].
  for (int i = 0; i < 1000 && !std::regex_search(said, m, listening); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    said = slurp(dir / "errors");
  }
  if (m.empty()) {
    ADD_FAILURE() << "vqrun did not announce its port: " << said;
    kill(vqrun, SIGKILL);
    wait_for(vqrun, 1);
    return s;
  }
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before gdb starts.
  std::ofstream(dir / "commands") << "target remote 127.0.0.1:" << m[1] << "\n" << commands;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0)
    return s;
  pid_t g = spawn({gdb, "-batch", "-nx", "-x", (dir / "commands").string(), std::string(VQ_ROM) + "/" + program},
                  in_build_dir ? fs::path(VQ_ROM).parent_path() : dir, pipe_fds[1], pipe_fds[1]);
  ::close(pipe_fds[1]);
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd p{pipe_fds[0], POLLIN, 0};
  // Poll wakes at least once a second, so the 60-second limit holds even when gdb is silent.
  // Reading ends when gdb exits, because the parent has closed its own copy of the write end;
  // otherwise read would never report the end.
  while (g > 0 && std::chrono::steady_clock::now() < give_up && ::poll(&p, 1, 1000) >= 0) {
    if (!(p.revents & (POLLIN | POLLHUP)))
      continue;
    char buf[4096];
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0)
      break;
    s.gdb_output.append(buf, std::size_t(n));
  }
  ::close(pipe_fds[0]);
  // gdb is waited for after its output is drained, since a full pipe would block it and it could
  // not exit.
  if (g > 0)
    wait_for(g, 5);
  // A vqrun that has to be killed gives -1, which matches no case's status.
  s.vqrun_status = wait_for(vqrun, 30);
  s.console = slurp(dir / "console");
  s.vqrun_errors = slurp(dir / "errors");
  fs::remove_all(dir);
  return s;
}

struct Case {
  char const* name;
  std::string program;
  std::vector<std::string> args;
  std::string commands;
  std::vector<std::string> expect;  // regexes, in order of appearance in gdb's output
  int status;
  // gdb started where it finds the interpreter the program names (rom/libloader.so) and so
  // puts its own breakpoint on the loader's rendezvous function, beside the stub's.
  bool in_build_dir = false;
};

// googletest calls this to print a parameter; without it a failure would show the raw bytes of the
// struct.
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class GdbSession : public testing::TestWithParam<Case> {};

TEST_P(GdbSession, RunsAsAgainstAnyRemoteTarget) {
  std::string gdb = find_gdb();
  if (gdb.empty())
    GTEST_SKIP() << "gdb-multiarch is not installed (scripts/bootstrap installs it)";
  Case const& c = GetParam();
  Session s = debug(gdb, c.program, c.args, c.commands, c.in_build_dir);
  std::string rest = s.gdb_output;
  for (auto const& e : c.expect) {
    std::smatch m;
    if (!std::regex_search(rest, m, std::regex(e))) {
      ADD_FAILURE() << "gdb's output lacks /" << e << "/ after what came before:\n" << s.gdb_output;
      break;
    }
    // The search goes on behind this match, so a later regex cannot be satisfied by earlier
    // output.
    rest = m.suffix();
  }
  EXPECT_EQ(s.vqrun_status, c.status) << s.vqrun_errors;
}

// gdb prints exit codes in octal, so "030" goes with status 24 and "031" with 25. The first case's
// 24 accompanies a sum of 18, from 5 + 3 + 9 + 1, seen as $4 because each printed value takes the
// next history number. `delete` comes before the breakpoint on sum because qsort calls compare
// repeatedly and would stop again; breakpoint numbers go on regardless, hence Breakpoint 3.
Case const cases[] = {
    {"BreakStepPrintBacktraceAndExit", "tests/libc/debuggee", {},
     "break main\ncontinue\ninfo registers pc\nnext\nnext\nprint count\nprint values\nx/s greeting\n"
     "break compare\ncontinue\nbt\ndelete\nbreak sum\ncontinue\nstep\nstep\nprint total\nfinish\n"
     "info sharedlibrary\ncontinue\n",
     {"Breakpoint 1, main \\(argc=1, argv=0x[0-9a-f]+\\) at .*debuggee\\.c:[0-9]+",
      "\npc +0x[0-9a-f]+ +0x[0-9a-f]+ <main\\+[0-9]+>", "\n[0-9]+\t  int count = 4;",
      "\n[0-9]+\t  qsort\\(values, count, sizeof values\\[0\\], compare\\);\n", "\\$1 = 4\n",
      "\\$2 = \\{5, 3, 9, 1\\}\n", "0x[0-9a-f]+:\t\"debug me\"\n",
      "Breakpoint 2, compare \\(a=0x[0-9a-f]+, b=0x[0-9a-f]+\\) at .*debuggee\\.c:[0-9]+",
      "#0  compare \\(a=", "#1  0x[0-9a-f]+ in qsort_r \\(\\) from .*/rom/libc\\.so\n",
      "#2  0x[0-9a-f]+ in main \\(argc=1, argv=0x[0-9a-f]+\\) at .*debuggee\\.c:[0-9]+",
      "Breakpoint 3, sum \\(v=0x[0-9a-f]+, n=4\\) at .*debuggee\\.c:[0-9]+", "\\$3 = 0\n",
      "in main \\(argc=1, argv=0x[0-9a-f]+\\) at .*debuggee\\.c:[0-9]+\n[0-9]+\t  int total = sum", "Value returned is \\$4 = 18\n",
      "0x[0-9a-f]+ +0x[0-9a-f]+ +Yes( \\(\\*\\))? +.*/rom/libc\\.so\n",
      "\\[Inferior 1 \\(Remote target\\) exited with code 030\\]"},
     24},
    {"ThreadsOfTheGuest", "tests/libc/debuggee", {"thread"},
     "break worker\ncontinue\ninfo threads\nbt 1\nthread 1\nbt\ncontinue\n",
     {"hit Breakpoint 1, worker \\(arg=0x[0-9a-f]+\\) at .*debuggee\\.c:[0-9]+",
      "\n +1 +Thread 1 \"main\" ", "\n\\* +[0-9]+ +Thread [0-9]+ +worker \\(arg=", "#0  worker \\(arg=",
      "Switching to thread 1", "in main \\(argc=2, argv=0x[0-9a-f]+\\) at .*debuggee\\.c:[0-9]+",
      "exited with code 031\\]"},
     25},
    {"FaultInTheCLibrary", "tests/libc/fault_in_libc", {},
     "continue\nbt\ncontinue\n",
     {"Program received signal SIGSEGV, Segmentation fault\\.\n0x[0-9a-f]+ in strlen \\(\\) from .*/rom/libc\\.so",
      "#1  0x[0-9a-f]+ in main \\(\\)", "Program terminated with signal SIGSEGV"},
     201},
    {"FromTheBuildDirectory", "tests/libc/debuggee", {},
     "break sum\ncontinue\nbt\ncontinue\n",
     {"in _start \\(\\) from rom/libloader\\.so\n", "Breakpoint 1, sum \\(v=0x[0-9a-f]+, n=4\\)",
      "#1  0x[0-9a-f]+ in main \\(argc=1", "exited with code 030\\]"},
     24, true},
};

// Case names become part of the test names, so they may hold just letters and digits.
INSTANTIATE_TEST_SUITE_P(Gdb, GdbSession, testing::ValuesIn(cases),
                         [](testing::TestParamInfo<Case> const& i) { return std::string(i.param.name); });

}  // namespace
