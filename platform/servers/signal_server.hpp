// The signal server: holds signal actions, per-thread masks, pending sets and alternate
// stacks, and the interval timers of the task. It delivers nothing by itself.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "kernel/object.hpp"

namespace Vqsim {

// Operations of the signal service (low 32 bits of mr0; the high 32 bits carry the signal,
// the sigprocmask `how` or the timer).
enum Itas_op : std::uint32_t {
  itas_op_register = 0,
  itas_op_unregister = 1,
  itas_op_sigaction = 2,
  itas_op_sigaltstack = 3,
  itas_op_sigprocmask = 4,
  itas_op_sigpending = 5,
  itas_op_setitimer = 6,
  itas_op_getitimer = 7,
};

class Signal_server final : public Kobject {
public:
  long protocol() const override { return VQ_PROTO_ITAS; }
  std::string_view interface_name() const override { return "Orvel::Itas"; }
  std::string_view kind() const override { return "itas"; }
  Invoke_result invoke(Invocation& inv) override;

  static constexpr unsigned signal_count = 64;
  // sigprocmask's `how`.
  static constexpr std::uint32_t how_block = 0, how_unblock = 1, how_setmask = 2, how_query = 0xffffffff;

  struct Action {
    std::uint64_t handler = 0, flags = 0, restorer = 0, mask = 0;
  };
  struct Alt_stack {
    std::uint64_t sp = 0, flags = 2 /* SS_DISABLE */, size = 0;
  };
  struct Thread_state {
    std::uint64_t mask = 0, pending = 0;
    Alt_stack stack;
    std::uint64_t utcb = 0;
  };
  struct Timer {
    std::uint64_t interval_us = 0;
    std::uint64_t expires_us = 0;  // kernel clock; 0: disarmed
  };

  Action const& action(unsigned sig) const { return actions_[sig]; }
  Thread_state const* thread_state(Kobject const* thread) const;

private:
  // The state of `thread`, created on first use; a dead thread's entry is never handed to a
  // new object that happens to reuse its address.
  Thread_state& state_of(Kobject_ptr const& thread);
  void put_timer(unsigned which, std::uint64_t now_us, Message& reply);

  std::array<Action, signal_count + 1> actions_{};
  std::map<Kobject const*, Thread_state> threads_;
  std::map<Kobject const*, std::weak_ptr<Kobject>> owners_;  // which object each entry is for
  std::array<Timer, 3> timers_{};
};

}  // namespace Vqsim
