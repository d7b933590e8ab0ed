/*
 * Carries out the calls that a program makes on its task, factory, scheduler, interrupt and
 * debugger objects. An `invoke` first matches the request's protocol label, then checks the word
 * count and typed items before using them, and picks the operation, usually from the first message
 * word. Results go back through `answer`, as a blocked or no-reply result, or as an IPC error. The
 * interrupt object alone keeps state between calls here: a bound semaphore, one waiting thread and
 * a count of triggers nobody has taken yet, which binding, waiting and triggering share.
 */
#include "kernel/kernel_objects.hpp"
#include "kernel/errors.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include <vq/sys/sched.h>

#include "kernel/kernel.hpp"
#include "kernel/semaphore.hpp"

namespace Vqsim {

// ------------------------------------------------------------ task

Invoke_result Task_object::invoke(Invocation& inv) {
  Message const& rq = inv.request;
  Kernel& k = inv.kernel;
  if (rq.label != VQ_PROTO_TASK)
    return answer(inv, Err::badproto);
  if (rq.words < 1)
    return answer(inv, Err::inval);
  switch (rq.mr[0]) {
  case task_op_unmap: {  // mr1 = map mask, fpages from mr2
    if (rq.words < 2)
      return answer(inv, Err::inval);
    // The map mask: bit 31 revokes from the own task as well, bit 30 with it also deletes
    // the objects. Without bit 31 an unmap reaches only what other tasks received from the
    // caller's mappings; this platform has one task, so the caller's own capabilities and
    // pages stay. Other bits of the mask are the caller's and change nothing here.
    Word mask = rq.mr[1];
    if (!(mask & unmap_revoke))
      return answer(inv, 0);
    bool del = (mask & unmap_delete) != 0;
    // A malformed fpage is skipped, not reported: the remaining ones are still handled and the
    // answer stays 0.
    for (unsigned i = 2; i < rq.words; ++i) {
      Word fp = rq.mr[i];
      unsigned rights = vq_fpage_rights(fp);
      unsigned order = vq_fpage_order(fp);
      if (vq_fpage_type(fp) == VQ_FPAGE_TYPE_OBJECT) {
        // Bounds the loop below to 65536 slots for one fpage; order 0 means a single slot.
        if (order > 16)
          continue;
        Word first = fp & ~Word{0xfff};
        for (Word n = 0; n < (Word{1} << order); ++n) {
          Word sel = first + (n << VQ_CAP_SHIFT);
          if (!rights)
            continue;
          // `o` holds a reference, so the object outlives the loss of its slots until `destroy`
          // has run. The task object can lose its slot here but is never destroyed.
          Kobject_ptr o = k.caps().remove(sel);
          if (o && del && o != k.task_object) {
            k.caps().remove_all(o.get());
            o->destroy();
          }
        }
      } else if (vq_fpage_type(fp) == VQ_FPAGE_TYPE_MEMORY) {
        if (order < 12 || order > 36)
          continue;
        // The base is rounded down to the fpage's own size: order 14 at 0x7000 covers 0x4000 to
        // 0x7fff. Orders 12 to 36 span 4 KiB to 64 GiB.
        Word base = vq_fpage_addr(fp) & ~((Word{1} << order) - 1);
        if (k.space().restrict_rights(base, Word{1} << order, rights ? rights : 0))
          k.cpu().invalidate(base, Word{1} << order);
      }
    }
    return answer(inv, 0);
  }
  case task_op_cap_equal: {
    if (rq.words < 3)
      return answer(inv, Err::inval);
    Kobject* a = k.caps().lookup(rq.mr[1]);
    Kobject* b = k.caps().lookup(rq.mr[2]);
    // Two empty slots do not count as equal: a null lookup answers 0.
    return answer(inv, a && a == b ? 1 : 0);
  }
  case task_op_add_ku_mem: {
    if (rq.words < 2)
      return answer(inv, Err::inval);
    Word fp = rq.mr[1];
    if (vq_fpage_type(fp) != VQ_FPAGE_TYPE_MEMORY)
      return answer(inv, Err::inval);
    // Only the fpage type is checked here; `add_kumem` decides whether the address and order are
    // acceptable.
    return answer(inv, k.add_kumem(vq_fpage_addr(fp), vq_fpage_order(fp)) ? 0 : -22);
  }
  default:
    return answer(inv, Err::badop);
  }
}

// ------------------------------------------------------------ factory

Invoke_result Factory_object::invoke(Invocation& inv) {
  Message const& rq = inv.request;
  if (rq.label != VQ_PROTO_FACTORY)
    return answer(inv, Err::badproto);
  if (rq.words < 1)
    return answer(inv, Err::inval);
  Kobject_ptr made;
  switch (long(rq.mr[0])) {
  case VQ_PROTO_THREAD:
    made = inv.kernel.create_thread();
    break;
  case VQ_PROTO_SEMAPHORE:
    made = std::make_shared<Semaphore>();
    break;
  case VQ_PROTO_IRQ:
    made = std::make_shared<Irq_object>();
    break;
  default:
    return answer(inv, Err::badop);
  }
  // The factory keeps no reference of its own: the new object moves into the reply item, which
  // carries it to the caller with RWX rights.
  Msg_item& it = inv.reply.add_item();
  it.kind = Msg_item::Kind::Object;
  it.object = std::move(made);
  it.rights = VQ_FPAGE_RWX;
  return answer(inv, 0);
}

// ------------------------------------------------------------ scheduler

Invoke_result Scheduler_object::invoke(Invocation& inv) {
  Message const& rq = inv.request;
  if (rq.label != VQ_PROTO_SCHEDULER)
    return answer(inv, Err::badproto);
  if (rq.words < 1)
    return answer(inv, Err::inval);
  if (rq.mr[0] != scheduler_op_run_thread)
    return answer(inv, Err::badop);
  // Word 0 is the opcode and the parameters are copied from word 1 on. The protocol check is what
  // makes the cast to `Thread` below valid.
  if (rq.words < 5 || rq.items < 1 || rq.item[0].kind != Msg_item::Kind::Object || !rq.item[0].object ||
      rq.item[0].object->protocol() != VQ_PROTO_THREAD)
    return answer(inv, Err::inval);
  auto& t = static_cast<Thread&>(*rq.item[0].object);
  vq_sched_param_t p;
  std::memcpy(&p, &rq.mr[1], sizeof p);
  // The top byte is the granularity, which plays no part in the decision, and the low 24 bits are
  // the offset. So 0x02000000 has offset 0 and passes if bit 0 of the map is set, while 0x02000001
  // is refused.
  Word gran = p.affinity.gran_offset >> 24, offset = p.affinity.gran_offset & 0xffffff;
  (void)gran;
  bool covers_cpu0 = offset == 0 && (p.affinity.map & 1);  // one CPU: CPU 0 must be in the set
  // `run_thread` requires a thread bound to a UTCB, so an unbound one is refused here, as is a
  // dead one.
  if (p.prio > VQ_SCHED_MAX_PRIO || !covers_cpu0 || !t.bound() || t.state == Thread::State::Dead)
    return answer(inv, Err::inval);
  inv.kernel.run_thread(t, unsigned(p.prio), p.quantum);
  return answer(inv, 0);
}

// ------------------------------------------------------------ interrupt

Invoke_result Irq_object::invoke(Invocation& inv) {
  Message const& rq = inv.request;
  if (rq.label == VQ_PROTO_IRQ_SENDER) {  // attach the receiving thread
    if (rq.words < 1 || rq.mr[0] != irq_sender_op_attach || rq.items < 1 || !rq.item[0].object ||
        rq.item[0].object->protocol() != VQ_PROTO_THREAD)
      return answer(inv, Err::inval);
    // Attaching replaces an earlier thread and keeps the new one alive; `trigger` looks at the
    // semaphore and the waiter, not at this field.
    attached_ = std::static_pointer_cast<Thread>(rq.item[0].object);
    return answer(inv, 0);
  }
  if (rq.label != VQ_PROTO_IRQ)
    return answer(inv, Err::badproto);
  if (rq.words == 0) {  // trigger
    trigger(inv.kernel);
    return inv.wants_reply ? answer(inv, 0) : Invoke_result::no_reply();
  }
  switch (rq.mr[0]) {
  case irq_op_bind:
    if (rq.items < 1 || !rq.item[0].object || rq.item[0].object->protocol() != VQ_PROTO_SEMAPHORE)
      return answer(inv, Err::inval);
    bound_ = std::static_pointer_cast<Semaphore>(rq.item[0].object);
    // Triggers counted before the binding are replayed: three pending ones become three ups and
    // the count ends at 0. Later triggers go straight to the semaphore.
    for (; pending_; --pending_)
      bound_->up(inv.kernel);
    return answer(inv, 0);
  case irq_op_wait:
    // An earlier trigger satisfies the wait without blocking; after two uncollected triggers, two
    // waits return at once and the third blocks.
    if (pending_) {
      --pending_;
      return answer(inv, 0);
    }
    // There is room for one waiter, and blocking needs a guest thread, so a second waiter or a
    // call without a caller gets busy.
    if (!inv.caller || waiter_)
      return answer(inv, Err::busy);
    if (!inv.kernel.block_in_object(*inv.caller, *this, inv.recv_timeout))
      return Invoke_result::ipc_error(VQ_IPC_RCVTIMEOUT);
    // Recorded only once the thread has really blocked; a zero timeout returns above and leaves no
    // waiter behind.
    waiter_ = inv.caller;
    return Invoke_result::blocked();
  default:
    return answer(inv, Err::badop);
  }
}

// A trigger has exactly one taker, tried in this order: the bound semaphore, the waiting thread,
// then the pending count for a later wait or bind.
void Irq_object::trigger(Kernel& k) {
  if (bound_) {
    bound_->up(k);
    return;
  }
  if (waiter_) {
    Thread* t = waiter_;
    // Both links between thread and object are cut before the wake, so the slot is free for the
    // next wait. The tag 0 becomes the result of the blocked call.
    waiter_ = nullptr;
    t->waiting_in = nullptr;
    k.wake(*t, 0);
    return;
  }
  ++pending_;
}

// Compares first, so that a thread which is not the waiter cannot drop another thread's wait. The
// pending count is left alone.
void Irq_object::abandon_wait(Thread& t) {
  if (waiter_ == &t)
    waiter_ = nullptr;
}

// ------------------------------------------------------------ debugger

Invoke_result Debugger_object::invoke(Invocation& inv) {
  Message const& rq = inv.request;
  Kernel& k = inv.kernel;
  if (rq.label != VQ_PROTO_DEBUGGER)
    return answer(inv, Err::badproto);
  if (rq.words < 1)
    return answer(inv, Err::inval);
  switch (rq.mr[0]) {
  case debugger_op_print: {
    if (rq.words < 2)
      return answer(inv, Err::inval);
    Word n = rq.mr[1];
    // `n` counts bytes, rounded up to whole words after the opcode and the length: 9 bytes need 2
    // + 2 = 4 words. Testing the limit first also keeps `n + 7` from wrapping around.
    if (n > 488 || 2 + (n + 7) / 8 > rq.words)
      return answer(inv, Err::inval);
    k.debug_write(std::string_view(reinterpret_cast<char const*>(&rq.mr[2]), n));
    return inv.wants_reply ? answer(inv, 0) : Invoke_result::no_reply();
  }
  case debugger_op_enter: {  // there is no debugger to stop in: say so and go on
    // The text is optional: without a length word, or with length 0, the line is printed without
    // it.
    Word n = rq.words >= 2 ? rq.mr[1] : 0;
    if (n > 488 || (n && 2 + (n + 7) / 8 > rq.words))
      return answer(inv, Err::inval);
    std::string line = "vqrun: entered the kernel debugger";
    if (n)
      line.append(": ").append(reinterpret_cast<char const*>(&rq.mr[2]), n);
    line += " (thread " + (inv.caller ? inv.caller->label() : std::string("?"));
    if (inv.caller)
      line += ", pc " + k.describe_pc(k.cpu().pc());
    line += "); continuing\n";
    k.debug_write(line);
    return inv.wants_reply ? answer(inv, 0) : Invoke_result::no_reply();
  }
  case debugger_op_set_name: {  // thread name, NUL-ended from mr1
    if (rq.items < 1 || !rq.item[0].object || rq.item[0].object->protocol() != VQ_PROTO_THREAD)
      return answer(inv, Err::inval);
    char const* s = reinterpret_cast<char const*>(&rq.mr[1]);
    // The name may use all bytes after the opcode, so three words allow 16. `strnlen` stops there
    // if no NUL comes, and a request of one word or none gives an empty name.
    std::size_t max = rq.words > 1 ? (rq.words - 1) * 8 : 0;
    std::size_t len = strnlen(s, max);
    static_cast<Thread&>(*rq.item[0].object).set_name(std::string(s, len));
    return answer(inv, 0);
  }
  default:
    return answer(inv, Err::badop);
  }
}

}  // namespace Vqsim
