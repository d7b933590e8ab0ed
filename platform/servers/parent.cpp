/*
 * Checks label, length and operation in turn, then either ends the run through the kernel,
 * returning ended() instead of an answer, or appends the signal to a list that keeps arrival order
 * and duplicates.
 */
#include "servers/parent.hpp"
#include "kernel/errors.hpp"

#include "kernel/kernel.hpp"

namespace Vqsim {

Invoke_result Parent::invoke(Invocation& inv) {
  Message const& rq = inv.request;
  if (rq.label != VQ_PROTO_PARENT)
    return answer(inv, Err::badproto);
  if (rq.words < 1)
    return answer(inv, Err::inval);
  if ((rq.mr[0] & 0xffffffff) != parent_op_signal)
    return answer(inv, Err::badop);
  if (rq.words < 3)
    return answer(inv, Err::inval);
  Word sig = rq.mr[1], value = rq.mr[2];
  if (sig == 0) {
    inv.kernel.end(Run_end{Run_end::Kind::Exit, int(std::int64_t(value)), {}});
    return Invoke_result::ended();
  }
  signals_.push_back({sig, value});
  return answer(inv, 0);
}

}  // namespace Vqsim
