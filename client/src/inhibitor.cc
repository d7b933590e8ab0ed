// Inhibitor client: the reason travels with its terminator, the next lock's name comes
// back cut to the caller's buffer and always terminated.
#include <orvel/inhibitor.hpp>

#include "internal.hpp"

namespace Orvel {

namespace In = Proto::Inhibitor;
namespace Ipc = Vq::Ipc;

long Inhibitor::acquire(unsigned long id, char const* reason) const noexcept {
  if (!reason)
    reason = "";
  return In::acquire::call(*this, id, Ipc::Array<char const>(reason, Client_impl::text_length(reason) + 1),
                           vq_utcb_wrap());
}

long Inhibitor::release(unsigned long id) const noexcept { return In::release::call(*this, id, vq_utcb_wrap()); }

long Inhibitor::next_lock_info(unsigned long* id, char* name, unsigned len) const noexcept {
  Ipc::Array<char> out(name, len);
  long r = In::next_lock_info::call(*this, id, out, vq_utcb_wrap());
  if (r < 0)
    return r;
  if (out.length == 0)
    return -1001;
  name[out.length - 1] = 0;
  return r;
}

}  // namespace Orvel
