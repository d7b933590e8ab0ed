// vqrun as a library: boot a guest program with given rom directories, arguments,
// environment and identity; add fake servers; feed console input; collect the console
// output, the IPC trace and the exit status.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/kernel.hpp"
#include "launcher/launcher.hpp"

namespace Vqsim {

class Console;
class Region_manager;
class Rom_namespace;
class Signal_server;
class Parent;

struct Options {
  std::vector<std::string> rom_dirs;  // empty: the build's rom/
  std::string program;                // "rom/NAME" or a host path
  std::vector<std::string> args;      // argv[1..]
  std::vector<std::string> env;       // NAME=VALUE
  Clock_mode clock = Clock_mode::Virtual;
  bool trace_ipc = false;             // format trace lines (to the trace sink, or stderr)
  bool trace_raw = false;             // ... as raw words only, not decoded
  std::vector<std::string> trace_kinds;  // only IPCs to objects of these kinds (all when empty)
  bool keep_trace = false;            // keep structured records in the result
  bool count = false;
  std::uint64_t profile_interval = 0; // sample the pc every n instructions (0: off)
  double time_limit_s = 0;
  // Bytes of memory-allocator dataspaces alive at once (0: half the host's memory).
  std::uint64_t memory_limit = 0;
  // Guest memory through the host arena (else the page table alone): the same behaviour.
  bool host_arena = true;
  std::array<std::int64_t, 4> ids{0, 0, 0, 0};  // uid, euid, gid, egid
  bool stdin_input = false;           // console input from the host's standard input
  // A GDB remote stub on 127.0.0.1:gdb_port (0: any free port; -1: none): the run waits for
  // gdb before the first instruction. `gdb_listening` hears the port once it listens.
  int gdb_port = -1;
  std::function<void(int port)> gdb_listening;
  // Where output goes; default: collected in the result only.
  std::function<void(std::string_view)> console_sink;
  std::function<void(std::string const&)> trace_sink;
  // Calls that break the system-call ABI: each of the first few described as it happens.
  std::function<void(std::string const&)> abi_sink;
  // The run is meant to break the ABI: the process-wide check (set_abi_check) leaves it alone.
  bool abi_violations_expected = false;
};

struct Result {
  Run_end end;
  int exit_status = 0;                 // what vqrun exits with
  std::string console;                 // everything written to the console (also debugger text)
  std::vector<Trace_record> trace;     // when keep_trace
  std::vector<std::string> counts;     // per-thread lines, when count
  std::vector<std::string> profile;    // "samples symbol" lines, most frequent first
  // After the report of a fault: the instruction and the backtrace ("  #1 0x... <f+0x8 in ...>").
  std::vector<std::string> fault_detail;
  std::uint64_t instructions = 0, ipcs = 0;
  // Calls that broke the system-call ABI, and the first few of them described.
  std::uint64_t abi_violations = 0;
  std::vector<std::string> abi_notes;
  Launch_info launch;
};

// A server written as a C++ callback: it sees the decoded request and fills the reply
// (label, words, items), or returns an IPC error.
class Fake_server final : public Kobject {
public:
  using Handler = std::function<Invoke_result(Invocation&)>;
  Fake_server(long protocol, std::string name, Handler h)
      : protocol_(protocol), name_(std::move(name)), handler_(std::move(h)) {}
  long protocol() const override { return protocol_; }
  std::string_view interface_name() const override { return name_; }
  std::string_view kind() const override { return "fake"; }
  Invoke_result invoke(Invocation& inv) override {
    if (record)
      requests.push_back(inv.request);
    return handler_(inv);
  }
  std::vector<Message> requests;  // every request seen, in order (when recording)
  bool record = true;

private:
  long protocol_;
  std::string name_;
  Handler handler_;
};

class Simulator {
public:
  explicit Simulator(Options o);
  ~Simulator();
  Simulator(Simulator const&) = delete;
  Simulator& operator=(Simulator const&) = delete;

  // Before run(): an extra entry of the named-capability table (after "rom").
  void add_named(std::string name, Kobject_ptr obj);
  std::shared_ptr<Fake_server> add_fake_server(std::string name, long protocol, Fake_server::Handler h);
  void feed_input(std::string text);                   // available from the start
  void feed_input_at(std::uint64_t us, std::string text);  // arrives at kernel time `us`
  // Remove the signal service from the environment (its selector becomes invalid).
  void without_signal_service() { no_itas_ = true; }

  Kernel& kernel() { return *kernel_; }
  Region_manager& rm() { return *rm_; }
  Console& console() { return *console_; }

  Result run();

  // Called after every run with ABI violations that its options do not expect (test
  // programs make such a run fail). Process-wide; null removes it.
  static void set_abi_check(std::function<void(Options const&, Result const&)> check);

private:
  Options opt_;
  std::unique_ptr<Kernel> kernel_;
  std::shared_ptr<Console> console_;
  std::shared_ptr<Region_manager> rm_;
  std::shared_ptr<Rom_namespace> rom_;
  std::shared_ptr<Signal_server> itas_;
  std::shared_ptr<Parent> parent_;
  std::vector<std::pair<std::string, Kobject_ptr>> named_;
  std::string console_text_;
  std::vector<std::pair<std::uint64_t, std::string>> timed_input_;
  std::string initial_input_;
  bool no_itas_ = false;
};

}  // namespace Vqsim
