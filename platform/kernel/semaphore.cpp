/*
 * Counts triggers and hands them to waiting threads. A down takes a stored count or parks the
 * caller in the queue; a later up gives its trigger straight to one waiter and leaves the count
 * alone. The kernel pointer is kept on entry so that destroy, which is passed none, can wake the
 * threads still queued.
 */
#include "kernel/semaphore.hpp"
#include "kernel/errors.hpp"

#include <algorithm>

#include "kernel/kernel.hpp"

namespace Vqsim {

Invoke_result Semaphore::invoke(Invocation& inv) {
  kernel_ = &inv.kernel;
  Message const& rq = inv.request;
  if (rq.label == VQ_PROTO_IRQ) {  // trigger
    up(inv.kernel);
    return inv.wants_reply ? answer(inv, 0) : Invoke_result::no_reply();
  }
  if (rq.label != VQ_PROTO_SEMAPHORE)
    return answer(inv, Err::badproto);
  if (rq.words < 1 || (rq.mr[0] & 0xffffffff) != semaphore_op_down)
    return answer(inv, Err::badop);
  if (count_ > 0) {
    --count_;
    return answer(inv, 0);
  }
  if (!inv.caller || !inv.wants_reply)
    return answer(inv, Err::inval);
  // Queue the caller only once it is blocked: a refused block must leave no entry behind.
  if (!inv.kernel.block_in_object(*inv.caller, *this, inv.recv_timeout))
    return Invoke_result::ipc_error(VQ_IPC_RCVTIMEOUT);
  waiters_.push_back(inv.caller);
  return Invoke_result::blocked();
}

void Semaphore::up(Kernel& k) {
  kernel_ = &k;
  if (waiters_.empty()) {
    ++count_;
    return;
  }
  // Highest priority first, FIFO among equals.
  auto best = waiters_.begin();
  // The strict comparison keeps the earliest among equals: priorities 3, 5, 5 pick the second
  // entry.
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it)
    if ((*it)->prio > (*best)->prio)
      best = it;
  Thread* t = *best;
  waiters_.erase(best);
  t->waiting_in = nullptr;
  k.wake(*t, Word(vq_msgtag(0, 0, 0, 0).raw));
}

void Semaphore::abandon_wait(Thread& t) { waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), &t), waiters_.end()); }

void Semaphore::destroy() {
  auto w = std::move(waiters_);
  waiters_.clear();
  for (Thread* t : w) {
    t->waiting_in = nullptr;
    if (kernel_)
      kernel_->wake_error(*t, VQ_IPC_REABORTED);
  }
}

}  // namespace Vqsim
