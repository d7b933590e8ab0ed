/*
 * Serves the thread protocol: control sets the handlers and the UTCB binding, ex_regs reads and
 * changes the program counter and stack pointer. Where the registers are found depends on who
 * asks: a thread acting on itself has them in the CPU, another thread has them in its saved
 * context. Both operations refuse a dead thread.
 */
#include "kernel/thread.hpp"
#include "kernel/errors.hpp"

#include "kernel/kernel.hpp"
#include "trace/trace.hpp"

namespace Vqsim {

Thread::~Thread() = default;

std::string Thread::label() const {
  std::string s = "T" + std::to_string(id_);
  if (!name_.empty())
    s += " (" + name_ + ")";
  return s;
}

void Thread::destroy() { kernel_.kill_thread(*this); }

Invoke_result Thread::invoke(Invocation& inv) {
  Message const& rq = inv.request;
  if (rq.label != VQ_PROTO_THREAD)
    return answer(inv, Err::badproto);
  if (rq.words < 1)
    return answer(inv, Err::inval);
  Word op = rq.mr[0];
  // The low 16 bits choose the operation and the bits above are its flags: 0x210000 is control
  // with both pager and bind.
  switch (op & 0xffff) {
  case thread_op_control: {
    if (state == State::Dead)
      return answer(inv, Err::inval);
    if ((op & ctl_set_pager) && rq.words > 1)
      pager = inv.kernel.caps().get(rq.mr[1]);
    if ((op & ctl_set_exc_handler) && rq.words > 2)
      exception_handler = inv.kernel.caps().get(rq.mr[2]);
    if (op & ctl_bind) {
      if (rq.words < 6 || rq.items < 1 || rq.item[0].kind != Msg_item::Kind::Object ||
          rq.item[0].object != inv.kernel.task_object)
        return answer(inv, Err::inval);
      // Binding adds a thread to the task: the task capability must carry the write right.
      if (!(rq.item[0].object_rights() & cap_right_write))
        return answer(inv, Err::perm);
      Word va = rq.mr[5];
      vq_utcb_t* u = inv.kernel.utcb_at(va);
      if (!u)
        return answer(inv, Err::inval);
      // Live threads must not share a UTCB. Skipping this thread lets it bind again to the one it
      // already has.
      for (auto const& other : inv.kernel.threads())
        if (other.get() != this && other->state != State::Dead && other->utcb() == u)
          return answer(inv, Err::busy);  // that UTCB belongs to a live thread
      bind(va, u);
      // bind changes tpidrro_el0 in the saved context, which registers still held by the CPU would
      // not show.
      ctx_dirty = true;
    }
    return answer(inv, 0);
  }
  case thread_op_ex_regs: {
    if (state == State::Dead)
      return answer(inv, Err::inval);
    bool self = inv.caller == this;
    // Taken before any change, since the reply returns the old values.
    Word old_pc = self ? inv.kernel.cpu().pc() : ctx.pc;
    Word old_sp = self ? inv.kernel.cpu().sp() : ctx.sp;
    // All ones, also used when the word is absent, leaves that register as it is.
    Word pc = rq.words > 1 ? rq.mr[1] : ~Word{0};
    Word sp = rq.words > 2 ? rq.mr[2] : ~Word{0};
    if (self) {
      if (pc != ~Word{0})
        inv.kernel.cpu().set_pc(pc);
      if (sp != ~Word{0})
        inv.kernel.cpu().set_sp(sp);
      if (pc != ~Word{0} || sp != ~Word{0})
        inv.kernel.cpu().halt();  // resume through the dispatcher at the new state
    } else {
      if (pc != ~Word{0})
        ctx.pc = pc;
      if (sp != ~Word{0})
        ctx.sp = sp;
      ctx_dirty = true;
    }
    if ((op & exr_cancel) && !self)
      inv.kernel.cancel_ipc(*this);
    if (op & exr_trigger_exception) {
      inv.kernel.raise_exception(*this);
      // The exception may end the run, and then there is no caller to answer.
      if (self && inv.kernel.ended())
        return Invoke_result::ended();
    }
    inv.reply.mr[0] = 0;  // flags of the thread's user state: none are reported
    inv.reply.mr[1] = old_pc;
    inv.reply.mr[2] = old_sp;
    inv.reply.words = 3;
    return answer(inv, 0);
  }
  default:
    return answer(inv, Err::badop);
  }
}

}  // namespace Vqsim
