// A guest thread: register state, UTCB binding, scheduling and IPC wait state.
#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <vq/sys/utcb.h>

#include "cpu/cpu.hpp"
#include "kernel/object.hpp"

namespace Vqsim {

// Operations of the thread protocol (low 16 bits of mr0) and their flag bits above.
enum Thread_op : Word {
  thread_op_control = 0,
  thread_op_ex_regs = 1,
  ctl_set_pager = 0x10000,        // control: pager from mr1
  ctl_bind = 0x200000,            // control: bind to the task item at the UTCB in mr5
  ctl_set_exc_handler = 0x1000000,  // control: exception handler from mr2
  exr_cancel = 0x10000,           // ex_regs: cancel the thread's IPC
  exr_trigger_exception = 0x20000,  // ex_regs: raise an exception in it
};

constexpr std::uint64_t no_deadline = std::numeric_limits<std::uint64_t>::max();

class Thread final : public Kobject {
public:
  enum class State : std::uint8_t {
    Inactive,  // created, not started by the scheduler
    Ready,
    Blocked,
    Dead,
  };
  enum class Wait : std::uint8_t {
    None,
    Send,            // send phase: waiting for the partner to receive
    Reply,           // call: waiting for the partner's reply
    Open_receive,    // receive from any sender
    Closed_receive,  // receive from `partner`
    Sleep,           // receive from nobody until the deadline
    Object,          // inside a kernel object (semaphore, interrupt)
  };

  Thread(Kernel& k, unsigned id) : kernel_(k), id_(id) {}

  long protocol() const override { return VQ_PROTO_THREAD; }
  std::string_view interface_name() const override { return "Vq::Thread"; }
  std::string_view kind() const override { return "thread"; }
  Invoke_result invoke(Invocation& inv) override;  // thread control and ex_regs
  void destroy() override;

  unsigned id() const { return id_; }
  std::string const& name() const { return name_; }
  void set_name(std::string n) { name_ = std::move(n); }
  std::string label() const;  // "T1" or "T1 (name)"

  // Binding to a UTCB in kernel-user memory.
  bool bound() const { return utcb_ != nullptr; }
  vq_utcb_t* utcb() const { return utcb_; }
  Word utcb_va() const { return utcb_va_; }
  void bind(Word va, vq_utcb_t* host) {
    utcb_va_ = va;
    utcb_ = host;
    ctx.tpidrro_el0 = va;
  }

  Cpu_context ctx;
  State state = State::Inactive;
  Wait wait = Wait::None;
  unsigned prio = 0;
  std::uint64_t deadline = no_deadline;  // kernel microseconds
  std::uint64_t quantum_us = 0;

  // IPC: the call this thread is in the middle of.
  Thread* partner = nullptr;     // send target, closed-receive source, or reply source
  unsigned pending_ops = 0;      // operation bits of the blocked system call
  Word pending_recv_timeout = 0; // receive timeout still to apply after the send phase
  std::weak_ptr<Thread> reply_to;  // caller owed a reply
  Kobject* waiting_in = nullptr;   // object holding this thread in a wait queue
  std::uint64_t block_start_us = 0;
  std::uint64_t send_seq = 0;  // FIFO order among senders of equal priority
  bool ctx_dirty = false;      // ctx changed while the CPU may hold stale registers
  std::multimap<std::uint64_t, Thread*>::iterator timer_it;
  bool timer_armed = false;

  Kobject_ptr pager, exception_handler;
  bool exception_pending = false;

  // A page fault or exception the kernel sends on this thread's behalf, as a call to its
  // pager or exception handler (a guest thread). The thread's own registers and UTCB stay
  // untouched; the reply maps memory or sets the pc and stack pointer, then it resumes.
  struct Fault_ipc {
    enum class Kind : std::uint8_t { Page_fault, Exception } kind = Kind::Page_fault;
    long label = 0;
    std::array<Word, 4> words{};
    unsigned nwords = 0;
    Word addr = 0;                // page fault: the address and the access that faulted
    Access access = Access::Read;
    std::string report;           // how the run ends if the handler cannot resolve it
  };
  std::optional<Fault_ipc> fault;
  bool started = false;  // has run at least once (ex_regs before start sets the entry)

  // Counters for --count.
  std::uint64_t instructions = 0;
  std::uint64_t ipcs = 0;

  // Trace record of the blocked call (kept only while tracing).
  std::unique_ptr<struct Trace_record> pending_trace;

  ~Thread() override;

private:
  Kernel& kernel_;
  unsigned id_;
  std::string name_;
  Word utcb_va_ = 0;
  vq_utcb_t* utcb_ = nullptr;
};

using Thread_ptr = std::shared_ptr<Thread>;

}  // namespace Vqsim
