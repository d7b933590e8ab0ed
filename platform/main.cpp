// vqrun: run an AArch64 program of the Vq platform on the simulator.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "vqrun.hpp"

namespace {

// The rom tree that comes with this vqrun: ../rom beside its directory (the build's
// build/rom for build/host/vqrun, the SDK's rom/ for <sdk>/bin/vqrun), else the build's.
std::string default_rom() {
  // The link gives the path of the running binary, so the result does not depend on the current
  // directory: /opt/sdk/bin/vqrun leads to /opt/sdk/rom.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto rom = exe.parent_path().parent_path() / "rom";
    // The loader file is looked for, not just the directory, so that an unrelated directory named
    // rom is not taken.
    if (std::filesystem::exists(rom / "libloader.so", ec))
      return rom.string();
  }
  return VQ_DEFAULT_ROM;
}

// Object kinds the trace can be limited to.
std::vector<std::string> const trace_kinds = {"log",    "parent", "rm",     "dataspace", "mem_alloc", "namespace",
                                              "itas",   "task",   "thread", "factory",   "scheduler", "semaphore",
                                              "irq",    "debugger", "fake", "-"};

// Ctrl-C stops the run at the next point between two slices of guest code, so that the
// usual end-of-run output (counts, profile) still appears; a second one kills vqrun.
// SIGINT is blocked in every thread and taken by this one.
void handle_interrupts(Vqsim::Kernel& k) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  // Threads started after this call inherit the blocked mask, so it has to come before the run
  // starts any.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // The thread keeps a reference to the kernel and is never joined. That works because main leaves
  // through _exit, without destroying the simulator.
  std::thread([&k, set] {
    int sig = 0;
    bool first = true;
    for (;;) {
      if (sigwait(&set, &sig) != 0)
        continue;
      if (first) {
        first = false;
        k.interrupt();
        continue;
      }
      // The default action is restored and the signal unblocked in this thread before it is
      // raised, so the process ends as killed by SIGINT, which a calling shell can see.
      signal(SIGINT, SIG_DFL);
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      raise(SIGINT);
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vqrun: runs a Vq program (PROGRAM is rom/NAME or a host path) on the simulated platform"};
  // Checks with short messages of their own (CLI11's ranges print DBL_MAX in full).
  CLI::Validator time_limit(
      [](std::string& v) -> std::string {
        char* end = nullptr;
        double d = std::strtod(v.c_str(), &end);
        // end == v.c_str() refuses text with no number, *end refuses trailing text such as "5s",
        // and isfinite refuses "inf" and "nan", which strtod accepts.
        if (end == v.c_str() || *end || !std::isfinite(d) || d < 0)
          return "a number of seconds, 0 or more, is expected";
        if (d > 0 && d < 1e-6)
          return "a limit below a microsecond would never be reached exactly; use 0 for no limit";
        if (d > 1e9)
          return "at most 1e9 seconds";
        return {};
      },
      "SECONDS");
  CLI::Validator an_id(
      [](std::string& v) -> std::string {
        char* end = nullptr;
        // strtoll reports overflow only through errno and does not clear it on success, so it must
        // be 0 beforehand.
        errno = 0;
        long long n = std::strtoll(v.c_str(), &end, 10);
        if (end == v.c_str() || *end || errno || n < 0 || n > 0xffffffffLL)
          return "an identity from 0 to 4294967295 is expected";
        return {};
      },
      "ID");
  CLI::Validator at_least_one(
      [](std::string& v) -> std::string {
        char* end = nullptr;
        errno = 0;
        unsigned long long n = std::strtoull(v.c_str(), &end, 10);
        // strtoull accepts a minus sign and wraps, turning "-1" into 18446744073709551615, so the
        // sign is tested separately.
        if (end == v.c_str() || *end || errno || n == 0 || v[0] == '-')
          return "a count of 1 or more is expected";
        return {};
      },
      "N");
  // A size in bytes, or with K, M or G (powers of 1024).
  CLI::Validator a_size(
      [](std::string& v) -> std::string {
        char* end = nullptr;
        errno = 0;
        unsigned long long n = std::strtoull(v.c_str(), &end, 10);
        unsigned shift = 0;
        // One letter after the digits picks the shift; 64 marks a bad suffix and is refused before
        // anything is shifted by it.
        if (end != v.c_str() && *end && !end[1])
          shift = *end == 'K' || *end == 'k' ? 10 : *end == 'M' || *end == 'm' ? 20 : *end == 'G' || *end == 'g' ? 30 : 64;
        else if (end != v.c_str() && *end)
          shift = 64;
        // The upper bound is shifted down instead of n up, so n << shift cannot overflow when it
        // is reached. For M the bound is 49152. "2M" becomes 2097152, while "512K" is 524288,
        // below 1M, and is refused.
        if (end == v.c_str() || errno || v[0] == '-' || shift == 64 || n > (std::uint64_t{48} << 30) >> shift ||
            (n << shift) < (std::uint64_t{1} << 20))
          return "a size from 1M to 48G is expected (bytes, or with K, M or G)";
        v = std::to_string(n << shift);
        return {};
      },
      "SIZE");
  Vqsim::Options o;
  std::string clock = "real";  // a program started by hand runs in host time
  std::string trace;
  std::string trace_output;
  std::vector<std::string> cmd;
  // One value per occurrence: a repeatable option must not swallow PROGRAM and its arguments.
  app.add_option("--rom", o.rom_dirs,
                 "host directory served in the rom namespace before the runtime's own rom tree (repeatable; the first "
                 "directory that has a name wins)")
      ->allow_extra_args(false)
      ->check(CLI::ExistingDirectory);
  bool no_default_rom = false;
  app.add_flag("--no-default-rom", no_default_rom,
               "serve only the --rom directories, not the runtime's own rom tree (" + default_rom() + ")");
  app.add_option("-E", o.env, "environment variable NAME=VALUE for the program (repeatable)")
      ->allow_extra_args(false);
  app.add_option("--clock", clock, "kernel clock: real (the default: host time) or virtual (time follows the instructions executed; exact and reproducible, for tests and benchmarks)")
      ->check(CLI::IsMember({"real", "virtual"}));
  app.add_option("--trace", trace,
                 "trace kind: ipc (one line per IPC on standard error, decoded as the protocol's operation where "
                 "it is known) or ipc-raw (label, words and items only)")
      ->check(CLI::IsMember({"ipc", "ipc-raw"}));
  app.add_option("--trace-output", trace_output, "write the trace to FILE instead of standard error (implies --trace=ipc)")
      ->type_name("FILE");
  app.add_option("--trace-kind", o.trace_kinds,
                 "trace only IPCs to objects of these kinds (comma-separated or repeated; implies --trace=ipc; "
                 "- is the invalid selector)")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->type_name("KIND")
      ->check(CLI::IsMember(trace_kinds));
  app.add_flag("--count", o.count,
               "print guest instructions and IPCs per thread at exit, also after Ctrl-C (standard error)");
  app.add_option("--profile", o.profile_interval,
                 "sample the program counter every N instructions; print the busiest functions at exit (standard error)")
      ->check(at_least_one);
  app.add_option("--time-limit", o.time_limit_s,
                 "end the run after SECONDS of kernel time (at least a microsecond; 0, the default, means no limit)")
      ->check(time_limit);
  // Registered with transform, not check, because a_size rewrites the text: "2M" must reach the
  // option as a plain number of bytes.
  app.add_option("--memory-limit", o.memory_limit,
                 "memory the program's allocator hands out at most (dataspaces alive at once; past it, out of "
                 "memory); default: half the host's memory")
      ->transform(a_size);
  app.add_option("--uid", o.ids[0], "AT_UID for the program")->check(an_id);
  app.add_option("--euid", o.ids[1], "AT_EUID for the program")->check(an_id);
  app.add_option("--gid", o.ids[2], "AT_GID for the program")->check(an_id);
  app.add_option("--egid", o.ids[3], "AT_EGID for the program")->check(an_id);
  std::string gdb;
  app.add_option("--gdb", gdb,
                 "wait for gdb on 127.0.0.1:PORT before the program's first instruction (PORT or :PORT; 0 picks a "
                 "free port); the port is announced on standard error")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            // Both host prefixes are 10 characters long, so the same substr leaves the port for
            // either.
            std::string p = v.rfind("127.0.0.1:", 0) == 0 ? v.substr(10)
                            : v.rfind("localhost:", 0) == 0 ? v.substr(10)
                            : !v.empty() && v[0] == ':' ? v.substr(1)
                                                        : v;
            char* end = nullptr;
            errno = 0;
            long n = std::strtol(p.c_str(), &end, 10);
            // strtol would take a leading sign, so "+80" is refused here by hand.
            if (p.empty() || *end || errno || n < 0 || n > 65535 || p[0] == '-' || p[0] == '+')
              return "a port from 0 to 65535 (PORT or :PORT, always on 127.0.0.1) is expected";
            v = std::to_string(n);
            return {};
          },
          "PORT"));
  app.add_option("program", cmd, "PROGRAM [ARGS...]")->required();
  app.prefix_command(false);
  app.allow_extras(false);
  // Once PROGRAM is seen, everything after it is the program's: in "vqrun rom/hello --count" the
  // flag goes to rom/hello, not to vqrun.
  app.positionals_at_end(true);
  try {
    app.parse(argc, argv);
  } catch (CLI::ParseError const& e) {
    // exit prints the help or the error and returns 0 for help; every parse error becomes status
    // 2, like the other usage errors below.
    return app.exit(e) ? 2 : 0;
  }
  for (auto const& e : o.env)
    if (e.find('=') == std::string::npos || e.front() == '=') {
      std::fprintf(stderr, "vqrun: -E expects NAME=VALUE, got '%s'\n", e.c_str());
      return 2;
    }
  if (no_default_rom && o.rom_dirs.empty()) {
    std::fprintf(stderr, "vqrun: --no-default-rom needs at least one --rom DIR\n");
    return 2;
  }
  // Added last, because the first directory that has a name wins: files from --rom take the place
  // of the runtime's own.
  if (!no_default_rom)
    o.rom_dirs.push_back(default_rom());
  o.program = cmd.front();
  o.args.assign(cmd.begin() + 1, cmd.end());
  o.clock = clock == "real" ? Vqsim::Clock_mode::Real : Vqsim::Clock_mode::Virtual;
  // Only an empty kind is filled in, so an explicit ipc-raw stays raw together with --trace-output
  // or --trace-kind.
  if (trace.empty() && (!trace_output.empty() || !o.trace_kinds.empty()))
    trace = "ipc";
  o.trace_ipc = !trace.empty();
  o.trace_raw = trace == "ipc-raw";
  std::FILE* trace_file = nullptr;
  if (!trace_output.empty()) {
    // Opened before the simulator exists, so a bad path ends vqrun before any guest code runs. An
    // existing file is emptied.
    trace_file = std::fopen(trace_output.c_str(), "w");
    if (!trace_file) {
      std::fprintf(stderr, "vqrun: cannot open the trace output %s: %s\n", trace_output.c_str(), std::strerror(errno));
      return 2;
    }
    // The sink holds the plain FILE pointer, so the file may be closed only after run has
    // returned.
    o.trace_sink = [trace_file](std::string const& l) {
      std::fputs(l.c_str(), trace_file);
      std::fputc('\n', trace_file);
    };
  }
  o.stdin_input = true;
  if (!gdb.empty()) {
    o.gdb_port = std::atoi(gdb.c_str());
    o.gdb_listening = [](int port) {
      std::fprintf(stderr, "vqrun: waiting for gdb on 127.0.0.1:%d\n", port);
      std::fflush(stderr);
    };
  }
  o.console_sink = [](std::string_view s) {
    // Straight through to standard output, unbuffered, as it arrives.
    while (!s.empty()) {
      ssize_t n = ::write(1, s.data(), s.size());
      if (n <= 0)
        break;
      // write may take only part of the text; the loop goes on with what is left.
      s.remove_prefix(std::size_t(n));
    }
  };

  o.abi_sink = [](std::string const& note) {
    std::fprintf(stderr, "vqrun: ABI violation: %s\n", note.c_str());
  };

  Vqsim::Simulator sim(o);
  // After the simulator is built, since its kernel is needed, and before run, so that Ctrl-C is
  // handled from the first guest instruction.
  handle_interrupts(sim.kernel());
  Vqsim::Result r = sim.run();
  if (trace_file)
    std::fclose(trace_file);
  // At most 40 lines of the profile are printed.
  for (std::size_t i = 0; i < r.profile.size() && i < 40; ++i)
    std::fprintf(stderr, "profile: %s\n", r.profile[i].c_str());
  for (auto const& line : r.counts)
    std::fprintf(stderr, "%s\n", line.c_str());
  if (!r.end.report.empty())
    std::fprintf(stderr, "vqrun: %s\n", r.end.report.c_str());
  for (auto const& line : r.fault_detail)
    std::fprintf(stderr, "vqrun: %s\n", line.c_str());
  // The total is printed only when more violations were counted than notes kept.
  if (r.abi_violations > r.abi_notes.size())
    std::fprintf(stderr, "vqrun: %llu ABI violations in all, the first %zu shown\n",
                 (unsigned long long)r.abi_violations, r.abi_notes.size());
  // _exit does not flush stdio buffers, so standard error is flushed here, and the trace file was
  // closed above. Console output needs nothing, as it went out through write.
  std::fflush(stderr);
  // Standard input may still be read by a detached thread: leave without running destructors.
  _exit(r.exit_status);
}
