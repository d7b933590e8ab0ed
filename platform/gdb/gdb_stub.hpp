// A GDB remote stub on 127.0.0.1: gdb (or gdb-multiarch) attaches before the program's
// first instruction and sees the guest's threads, registers and memory, sets software
// breakpoints, steps, continues and interrupts, and finds the loaded libraries through the
// loader's debugger rendezvous record. It drives the run through the kernel's
// Debug_monitor interface and reads guest state through the kernel's public view.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gdb/rsp_packet.hpp"
#include "kernel/debug_monitor.hpp"

namespace Vqsim {

class Kernel;
class Thread;

// What the stub needs to know of the launched program.
struct Gdb_program {
  std::string exec_file;                 // host path of the program (for qXfer:exec-file)
  std::vector<std::uint64_t> auxv;       // (type, value) words
  std::uint64_t debug_record_slot = 0;   // address of the loader's `_dl_debug_addr` (0: none)
  std::uint64_t debug_state = 0;         // address of `_dl_debug_state` (0: none)
  // Host file of a module name as the loader records it ("rom/libc.so"); empty if none.
  std::function<std::string(std::string const&)> host_file;
};

class Gdb_stub final : public Debug_monitor {
public:
  // Listens on 127.0.0.1:port (0: any free port). `error` says why when it cannot.
  static int listen_on(int port, int& bound_port, std::string& error);

  Gdb_stub(Kernel& k, Gdb_program program);
  ~Gdb_stub() override;
  Gdb_stub(Gdb_stub const&) = delete;
  Gdb_stub& operator=(Gdb_stub const&) = delete;

  // Waits for gdb on the listening socket (which it then closes); false if that failed.
  bool accept_from(int listen_fd);

  Debug_resume stopped(Debug_stop const& s) override;
  void ended(Run_end const& e) override;

private:
  enum class Command_result : std::uint8_t { Stay, Resume };
  Command_result handle(std::string const& packet, Debug_resume& resume);
  Debug_resume command_loop();
  void send(std::string const& payload);
  void reader();
  void close_connection();

  std::string stop_reply(int signal, Thread* t, char const* extra = "");
  Thread* thread(std::uint64_t id) const;  // a living thread; 0 and -1: the stopped one
  Thread* selected(unsigned which) const;  // the thread of Hg / Hc
  std::string read_memory(std::uint64_t addr, std::uint64_t len);
  bool write_memory(std::uint64_t addr, std::string const& bytes);
  std::optional<std::string> xfer(std::string_view object, std::string_view annex, std::string& reply);
  std::string libraries_xml();
  std::vector<std::uint64_t> module_list();  // addresses of the loader's module records
  std::string host_io(std::string_view request);
  bool resume_request(std::string const& packet, Debug_resume& r);
  Debug_resume begin_resume(Debug_resume r);
  void set_breakpoint(std::uint64_t addr, bool on);

  Kernel& k_;
  Gdb_program program_;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<char> inbox_;
  bool closed_ = true;    // the connection is gone (or was never made); under mutex_
  bool running_ = false;  // gdb waits for a stop reply, 0x03 then interrupts; under mutex_
  Rsp::Reader framing_;
  std::string last_sent_;

  unsigned stop_thread_ = 0;       // the thread of the last stop
  std::string last_stop_;          // the last stop reply (for '?')
  unsigned g_thread_ = 0, c_thread_ = 0;  // Hg / Hc selections (0: the stopped thread)
  std::set<std::uint64_t> breakpoints_;   // gdb's
  std::set<std::uint64_t> internal_;      // the stub's own (the rendezvous function)
  std::vector<std::uint64_t> reported_modules_;
  std::set<std::string> served_;  // host files the stub has named to gdb
  std::set<int> files_;           // host I/O descriptors gdb holds
  // Stepping over an internal breakpoint on the way to what gdb asked for.
  bool stepping_over_ = false;
  std::uint64_t step_over_addr_ = 0;
  Debug_resume after_step_over_{};
};

}  // namespace Vqsim
