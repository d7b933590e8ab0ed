// The simulated Vq kernel: one task, its threads, IPC through `svc #0`, timeouts and the
// scheduling loop. Knows capabilities, IPC and threads; nothing of ELF or of the servers.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cpu/cpu.hpp"
#include "kernel/address_space.hpp"
#include "kernel/cap_space.hpp"
#include "kernel/clock.hpp"
#include "kernel/debug_monitor.hpp"
#include "kernel/thread.hpp"
#include "trace/trace.hpp"

namespace Vqsim {

// Why a run ended, with the simulator's exit status.
struct Run_end {
  enum class Kind : std::uint8_t {
    None,
    Exit,                   // the parent got the exit signal; status = the program's
    Page_fault,             // unmapped or forbidden access
    Undefined_instruction,  // includes instructions the engine does not support
    Exception,              // breakpoint, or an exception raised through ex_regs
    Deadlock,               // every thread blocked without timeout
    Time_limit,             // --time-limit reached (kernel clock)
    Launch_error,           // the program could not be started
    Loader_stop,            // the program's loader stopped for good after its message
    Killed,                 // the debugger killed the program
    Interrupted,            // stopped from outside (Ctrl-C)
  };
  Kind kind = Kind::None;
  int status = 0;
  std::string report;  // one line, empty for a normal exit
  // Page faults, undefined instructions and exceptions: the thread and its pc.
  unsigned thread = 0;
  std::uint64_t pc = 0;
};

// Exit statuses of vqrun for runs that did not end by the program's exit.
enum Exit_status : int {
  exit_page_fault = 201,
  exit_undefined_instruction = 202,
  exit_exception = 203,
  exit_deadlock = 204,
  exit_time_limit = 205,
  exit_launch_error = 207,
  exit_loader_stop = 208,
  exit_debugger_kill = 209,
  exit_interrupted = 130,  // 128 + SIGINT, as a shell reports a program stopped by Ctrl-C
};

class Kernel final : public Cpu_host {
public:
  struct Config {
    Clock_mode clock = Clock_mode::Virtual;
    std::uint64_t time_limit_us = 0;  // 0: none
    std::uint64_t slice_instructions = 20000;
    std::uint64_t profile_interval = 0;  // sample the pc every n instructions; 0: off
    // Guest memory through a host arena laid out like the address space (else through the
    // page table alone); the two behave alike.
    bool host_arena = true;
  };

  explicit Kernel(Config const& cfg);
  ~Kernel() override;

  Address_space& space() { return space_; }
  Cap_space& caps() { return caps_; }
  Clock& clock() { return clock_; }
  Trace& trace() { return trace_; }
  Cpu& cpu() { return *cpu_; }
  std::uint64_t now_us() const;

  // Threads.
  Thread_ptr create_thread();
  Thread* current() const { return current_; }
  std::vector<Thread_ptr> const& threads() const { return threads_; }
  // Start (or re-prioritise) a thread; it must be bound to a UTCB.
  void run_thread(Thread& t, unsigned prio, std::uint64_t quantum_us);
  // Finish a blocked thread's system call with `tag` as its result.
  void wake(Thread& t, Word result_tag);
  void wake_error(Thread& t, unsigned ipc_error);
  // Block the current thread inside `obj` (semaphore, interrupt) with a receive timeout.
  // Returns false if the timeout is zero (the caller then answers a timeout itself).
  bool block_in_object(Thread& t, Kobject& obj, Word recv_timeout);
  void kill_thread(Thread& t);
  // Raise an exception in a thread (ex_regs): its exception handler gets it when the thread
  // next runs; without a handler thread the run ends then, or now.
  void raise_exception(Thread& t);
  // Cancel a thread's IPC (ex_regs): it returns with the canceled error of its phase.
  void cancel_ipc(Thread& t);

  // Kernel-user memory (UTCBs).
  bool add_kumem(Word va, unsigned order);
  vq_utcb_t* utcb_at(Word va);  // host pointer if [va, va + 1024) is kernel-user memory

  // Timeout decoding: the absolute deadline in kernel microseconds for a 16-bit timeout,
  // no_deadline for "never", and `now` for "zero".
  std::uint64_t deadline_of(Word timeout16, vq_utcb_t const* utcb) const;

  // External events: posted from any host thread, or scheduled at a kernel time.
  void post(std::function<void()> fn);
  void at(std::uint64_t us, std::function<void()> fn);
  void add_event_source();     // something outside may still post events (console input)
  void remove_event_source();

  // A debugger: the run stops for it before the first instruction (see Debug_monitor).
  // Null detaches. Only while no thread runs (before run(), or from the monitor itself).
  void set_debug_monitor(Debug_monitor* m) { monitor_ = m; }
  // From any host thread: stop the run for the debugger as soon as possible.
  void interrupt_for_debugger();

  // Ending the run.
  void end(Run_end e);
  // From any host thread: end the run (Interrupted) before the next slice of guest code.
  void interrupt();
  bool ended() const { return end_.kind != Run_end::Kind::None; }
  Run_end const& end_state() const { return end_; }
  Run_end run();

  // Fault reports name the nearest symbol.
  void set_symbolizer(std::function<std::string(Word)> s) { symbolizer_ = std::move(s); }
  std::string describe_pc(Word pc) const;
  // Program-counter samples (pc -> count) when profiling.
  std::unordered_map<Word, std::uint64_t> const& profile() const { return profile_; }
  // Tests: sees the calling thread at each system-call entry, before the kernel reads its
  // registers or UTCB, so a test can check what a call handed over.
  void set_syscall_observer(std::function<void(Thread const&, Cpu&)> f) { syscall_observer_ = std::move(f); }
  // Text written through the kernel debugger.
  void set_debug_sink(std::function<void(std::string_view)> s) { debug_sink_ = std::move(s); }
  void debug_write(std::string_view s) { if (debug_sink_) debug_sink_(s); }

  // Calls that break the system-call ABI: a second argument other than 0, reserved bits
  // (4-10) set in the destination word, or, for a call that receives, a buffer descriptor
  // other than 0. Each is counted and marked on its trace line, the first few are described
  // (and handed to the sink as they happen); the call itself is carried out as if the words
  // were 0 and the bits clear.
  static constexpr std::size_t abi_notes_kept = 8;
  static constexpr Word abi_reserved_dest_bits = 0x7f0;
  std::uint64_t abi_violations() const { return abi_violations_; }
  std::vector<std::string> const& abi_notes() const { return abi_notes_; }
  void set_abi_sink(std::function<void(std::string const&)> s) { abi_sink_ = std::move(s); }

  // Kernel objects every task has (slot 1 task, slot 5 console, slot 10 debugger),
  // installed by the launcher.
  Kobject_ptr task_object;

  // Counters.
  std::uint64_t total_instructions() const { return total_instructions_; }
  std::uint64_t total_ipcs() const { return total_ipcs_; }
  std::uint64_t total_switches() const { return switches_; }

  // Cpu_host.
  std::uint8_t* host_page(std::uint64_t page_va, Access access) override;
  void watch_stores(std::uint64_t page_va) override { space_.watch(page_va); }
  void unwatch_stores(std::uint64_t page_va) override { space_.unwatch(page_va); }
  bool writable(std::uint64_t page_va) override { return space_.mapped_page(page_va, Access::Write) != nullptr; }
  void memory_fault(std::uint64_t va, Access access, std::uint64_t pc) override;
  void supervisor_call(std::uint32_t imm) override;
  void trap(Cpu_trap kind, std::uint64_t pc) override;
  void instruction_cache_invalidated(std::uint64_t va, std::uint64_t size) override;
  std::uint64_t counter() override { return now_us(); }

  // IPC from host code to an object as if `caller` had invoked it (tests, servers).
  Invoke_result invoke_object(Kobject& obj, Thread* caller, Message const& req, Message& reply, bool wants_reply);

private:
  void syscall(Thread& t);
  void abi_violation(Thread& t, Word second, Word dest, Word bdr);
  // Page faults and exceptions go to the thread's pager or exception handler when that is
  // a guest thread (a call on the thread's behalf); otherwise the run ends with `report`.
  Thread* handler_thread(Thread& t, Kobject* h) const;
  void page_fault(Thread& t, Word va, Access access, Word pc, std::string report);
  bool exception(Thread& t, unsigned kind, Word pc, Word sp, Word detail);
  void end_exception(Thread& t, Word pc, Run_end::Kind kind, int status, std::string report);
  void end_fault(Thread* t, Word pc, Run_end e);  // end(e) naming the faulting thread and pc
  void send_fault(Thread& t, Thread& handler, Thread::Fault_ipc m);
  bool fault_reply(Thread& handler, Thread& t, vq_msgtag_t tag, unsigned& error);
  void finish(Thread& t, Word result);               // the running thread's call completes now
  void finish_error(Thread& t, unsigned ipc_error);  // ... with an IPC error
  void block(Thread& t, Thread::Wait w, std::uint64_t deadline);
  void make_ready(Thread& t, bool front = false);
  void unblock(Thread& t);
  void arm_timer(Thread& t, std::uint64_t deadline);
  void disarm_timer(Thread& t);
  Thread* queued_sender(Thread& receiver, Thread* only_from);
  void sender_delivered(Thread& sender, Thread& receiver);
  Word error_result(Thread& t, unsigned ipc_error);
  Thread* pick_next();
  Thread* pick_for_debugger(bool& step_done);
  void debug_stop(Debug_stop::Why why, Thread* t);
  void expire_timeouts();
  std::uint64_t next_deadline() const;
  bool wait_for_events(std::uint64_t until_us);  // idle: returns false when nothing can happen
  void run_events();

  // Message transfer.
  bool load_message(Thread& sender, vq_msgtag_t tag, Message& m, unsigned& error);
  bool deliver(Thread& receiver, Message const& m, unsigned& error);
  Word ipc_to_object(Thread& t, Kobject& obj, unsigned cap_rights, vq_msgtag_t tag, unsigned ops, Word timeouts,
                     bool& blocked);
  bool answer_meta(Kobject& obj, Message const& req, Message& reply);
  void ipc_to_thread(Thread& t, Thread& dst, vq_msgtag_t tag, unsigned ops, Word timeouts);
  bool transfer(Thread& sender, Thread& receiver, vq_msgtag_t tag, unsigned& error);
  void receive(Thread& t, unsigned ops, Word dest, Word rcv_timeout);
  bool reply(Thread& t, vq_msgtag_t tag, unsigned& error);

  // Tracing.
  void trace_begin(Thread& t, vq_msgtag_t tag, Word dest, unsigned ops, Word timeouts);
  void trace_end(Thread& t, Word result);

  Config cfg_;
  Clock clock_;
  Trace trace_;
  Address_space space_;
  Cap_space caps_;
  std::unique_ptr<Cpu> cpu_;

  std::vector<Thread_ptr> threads_;
  std::map<unsigned, std::deque<Thread*>, std::greater<unsigned>> ready_;  // by priority, highest first
  Thread* current_ = nullptr;
  Thread* loaded_ = nullptr;  // whose registers are in the CPU
  unsigned next_thread_id_ = 1;

  std::vector<std::pair<Word, Backing_ptr>> kumem_;  // (start, backing) of kernel-user memory

  std::mutex event_mutex_;
  std::condition_variable event_cv_;
  std::vector<std::function<void()>> posted_;
  std::multimap<std::uint64_t, std::function<void()>> timed_;
  int event_sources_ = 0;

  Run_end end_;
  std::function<std::string(Word)> symbolizer_;
  std::function<void(std::string_view)> debug_sink_;
  std::function<void(Thread const&, Cpu&)> syscall_observer_;
  std::function<void(std::string const&)> abi_sink_;
  std::uint64_t abi_violations_ = 0;
  std::vector<std::string> abi_notes_;

  Message req_, rep_, xfer_;  // reused for every IPC (no allocation per call)
  std::multimap<std::uint64_t, Thread*> timers_;
  bool preempted_ = false;
  Thread* profile_cut_ = nullptr;  // the thread whose last piece only the profiler ended
  std::uint64_t send_seq_ = 0;
  std::uint64_t total_instructions_ = 0, total_ipcs_ = 0, switches_ = 0;
  std::unordered_map<Word, std::uint64_t> profile_;

  Debug_monitor* monitor_ = nullptr;
  bool debug_interrupt_ = false;  // set through a posted event
  bool breakpoint_hit_ = false;   // the running thread stopped at a debugger breakpoint
  unsigned step_thread_ = 0;      // the thread to single-step (0: none)
  bool step_waiting_ = false;     // its stepped call blocked: the step ends when it is ready
};

}  // namespace Vqsim
