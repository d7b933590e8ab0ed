// Kernel semaphore: down blocks until an up (trigger) or an absolute deadline.
#pragma once
#include <deque>

#include "kernel/object.hpp"

namespace Vqsim {

// The semaphore's down (label VQ_PROTO_SEMAPHORE, low 32 bits of mr0); a trigger speaks the
// interrupt protocol.
enum Semaphore_op : Word { semaphore_op_down = 0 };

class Semaphore final : public Kobject {
public:
  long protocol() const override { return VQ_PROTO_SEMAPHORE; }
  std::string_view interface_name() const override { return "Vq::Semaphore"; }
  std::string_view kind() const override { return "semaphore"; }
  bool supports(long p) const override { return p == VQ_PROTO_SEMAPHORE || p == VQ_PROTO_IRQ; }
  Invoke_result invoke(Invocation& inv) override;
  void abandon_wait(Thread& t) override;
  void destroy() override;

  void up(Kernel& k);  // one trigger: wake the best waiter or count it
  unsigned long count() const { return count_; }
  std::size_t waiters() const { return waiters_.size(); }

private:
  unsigned long count_ = 0;
  std::deque<Thread*> waiters_;
  Kernel* kernel_ = nullptr;
};

}  // namespace Vqsim
