// The small kernel objects: task, factory, scheduler, interrupt, kernel debugger.
#pragma once
#include <deque>

#include "kernel/object.hpp"
#include "kernel/thread.hpp"

namespace Vqsim {

class Semaphore;

// Operation codes of the small kernel objects (mr0).
enum Task_op : Word { task_op_unmap = 1, task_op_cap_equal = 2, task_op_add_ku_mem = 3 };
// Map-mask bits of a task unmap.
enum Unmap_mask : Word { unmap_revoke = 0x80000000, unmap_delete = 0x40000000 };
enum Scheduler_op : Word { scheduler_op_run_thread = 1 };
enum Irq_op : Word {
  irq_op_bind = 0,             // bind a semaphore that each trigger ups (a request without words triggers)
  irq_op_wait = 4,
  irq_sender_op_attach = 0x10,  // label VQ_PROTO_IRQ_SENDER: attach the receiving thread
};
enum Debugger_op : Word { debugger_op_enter = 0, debugger_op_print = 2, debugger_op_set_name = 0x100 };

// The task (slot 1): unmap, capability equality, kernel-user memory.
class Task_object final : public Kobject {
public:
  long protocol() const override { return VQ_PROTO_TASK; }
  std::string_view interface_name() const override { return "Vq::Task"; }
  std::string_view kind() const override { return "task"; }
  Invoke_result invoke(Invocation& inv) override;
};

// Creates threads, semaphores and interrupt objects into the caller's receive slot.
class Factory_object final : public Kobject {
public:
  long protocol() const override { return VQ_PROTO_FACTORY; }
  std::string_view interface_name() const override { return "Vq::Factory"; }
  std::string_view kind() const override { return "factory"; }
  Invoke_result invoke(Invocation& inv) override;
};

// Starts threads and sets their priority.
class Scheduler_object final : public Kobject {
public:
  long protocol() const override { return VQ_PROTO_SCHEDULER; }
  std::string_view interface_name() const override { return "Vq::Scheduler"; }
  std::string_view kind() const override { return "scheduler"; }
  Invoke_result invoke(Invocation& inv) override;
};

// An interrupt: triggers go to a bound semaphore, or to an attached thread waiting on it.
class Irq_object final : public Kobject {
public:
  long protocol() const override { return VQ_PROTO_IRQ; }
  std::string_view interface_name() const override { return "Vq::Irq"; }
  std::string_view kind() const override { return "irq"; }
  bool supports(long p) const override { return p == VQ_PROTO_IRQ || p == VQ_PROTO_IRQ_SENDER; }
  Invoke_result invoke(Invocation& inv) override;
  void abandon_wait(Thread& t) override;
  void trigger(Kernel& k);

private:
  std::shared_ptr<Semaphore> bound_;
  std::weak_ptr<Thread> attached_;
  Thread* waiter_ = nullptr;
  unsigned long pending_ = 0;
};

// The kernel debugger (slot 10): text output, thread names, and entering it, which reports
// and returns (there is no debugger to stop in).
class Debugger_object final : public Kobject {
public:
  long protocol() const override { return VQ_PROTO_DEBUGGER; }
  std::string_view interface_name() const override { return "Vq::Debugger"; }
  std::string_view kind() const override { return "debugger"; }
  Invoke_result invoke(Invocation& inv) override;
};

}  // namespace Vqsim
