/*
 * Answers log and interrupt requests from a client and takes input from the host side. Written
 * text passes straight to out_, while input gathers in input_ and input_pos_ marks how far reads
 * have consumed it. The bound semaphore is raised once per add_input call, not per byte, so a
 * client reads until the reply carries read_ends_input.
 */
#include "servers/console.hpp"
#include "kernel/errors.hpp"

#include <cstring>

#include "kernel/kernel.hpp"
#include "kernel/semaphore.hpp"

namespace Vqsim {

namespace {
constexpr Word read_ends_input = Console::read_ends_input;
}

Invoke_result Console::invoke(Invocation& inv) {
  Message const& rq = inv.request;
  Message& rp = inv.reply;
  if (rq.label == VQ_PROTO_IRQ) {  // bind the semaphore that announces input
    if (rq.words < 2 || rq.mr[0] != 0 || rq.mr[1] != 0 || rq.items < 1 || !rq.item[0].object ||
        rq.item[0].object->protocol() != VQ_PROTO_SEMAPHORE)
      return answer(inv, Err::inval);
    bool first = !bound_;
    bound_ = std::static_pointer_cast<Semaphore>(rq.item[0].object);
    if (first && on_bind_)
      on_bind_();
    // Input queued before this bind raised no semaphore, or an earlier one, so it is announced
    // here.
    if (pending_input())
      bound_->up(inv.kernel);
    return answer(inv, 0);
  }
  if (rq.label != VQ_PROTO_LOG)
    return answer(inv, Err::badproto);
  if (rq.words < 1)
    return answer(inv, Err::inval);
  switch (rq.mr[0] & 0xffff) {
  case log_op_write: {
    Word n = rq.words >= 2 ? rq.mr[1] : ~Word{0};
    // A missing length became ~0 and fails the first test, which also keeps n + 7 from wrapping.
    // Ten bytes need 2 + 2 = 4 words.
    if (n > max_write || 2 + (n + 7) / 8 > rq.words)
      return inv.wants_reply ? answer(inv, Err::inval) : Invoke_result::no_reply();
    if (n && out_)
      out_(std::string_view(reinterpret_cast<char const*>(&rq.mr[2]), n));
    return inv.wants_reply ? answer(inv, 0) : Invoke_result::no_reply();
  }
  case log_op_read: {
    Word max = (rq.mr[0] >> 16) & 0xffff;
    if (max > max_read)
      return answer(inv, Err::inval);
    std::size_t avail = pending_input();
    std::size_t n = avail < max ? avail : max;
    // With 600 bytes queued and max 496, the first read returns 496 without the flag and the
    // second 104 with it.
    rp.mr[0] = n | (n == avail ? read_ends_input : 0);
    std::memset(&rp.mr[1], 0, ((n + 7) / 8) * 8);
    std::memcpy(&rp.mr[1], input_.data() + input_pos_, n);
    rp.words = 1 + unsigned((n + 7) / 8);
    input_pos_ += n;
    if (input_pos_ == input_.size()) {
      input_.clear();
      input_pos_ = 0;
    }
    return answer(inv, 0);
  }
  case log_op_set_attr:
    if (rq.words < 4)
      return answer(inv, Err::inval);
    attrs_.iflag = std::uint32_t(rq.mr[1]);
    attrs_.oflag = std::uint32_t(rq.mr[2]);
    attrs_.lflag = std::uint32_t(rq.mr[3]);
    return answer(inv, 0);
  case log_op_get_attr:
    rp.mr[0] = 0;
    rp.mr[1] = attrs_.iflag;
    rp.mr[2] = attrs_.oflag;
    rp.mr[3] = attrs_.lflag;
    rp.words = 4;
    return answer(inv, 0);
  default:
    return answer(inv, Err::badop);
  }
}

void Console::add_input(Kernel& k, std::string_view text) {
  if (text.empty())
    return;
  input_.append(text);
  if (bound_)
    bound_->up(k);
}

}  // namespace Vqsim
