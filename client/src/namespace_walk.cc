// The walk over partial answers, and the loader's query that retries without sleeping.
#include <orvel/namespace.hpp>
#include <orvel/util/assert.h>

#include "namespace_retry.hpp"

namespace Orvel {

namespace Ns = Proto::Namespace;
namespace Ipc = Vq::Ipc;

long Namespace::_query(char const* name, unsigned len, Vq::Cap<void> const& target, unsigned long* local_id,
                       bool iterate) const noexcept {
  if (!target.is_valid())
    vq_assert_abort(ORVEL_ASSERTION_TEXT("include/orvel/impl/namespace_impl:31", "target.is_valid()"));
  if (len == 0)
    return 0;

  vq_utcb_t* u = vq_utcb_wrap();
  Vq::Cap<void> ns = *this;
  // After a partial answer rest points at the remaining name inside the message registers,
  // exactly where the next request carries it: it is sent without a copy.
  Ipc::Array_ref<char const> rest(name, len);
  Ipc::Small_buf const buf(target, local_id != nullptr);
  for (;;) {
    Ipc::Snd_fpage item;
    vq_uint32_t flags;  // received, not used
    long r = Ns::query::call(ns, rest, buf, item, flags, rest, u);
    if (r < 0)
      return r;
    if (item.is_local_id()) {
      if (local_id)
        *local_id = item.local_id();
      return long(rest.length);
    }
    if (!(r & Partial) || !iterate)
      return r;
    // The next answer lands in the same slot and replaces the intermediate namespace.
    ns = target;
    if (rest.length == 0)
      return 0;
  }
}

long Namespace::query_no_sleep(char const* name, unsigned len, Vq::Cap<void> const& target,
                               int timeout) const noexcept {
  return Client_impl::query_with_retry(*this, name, len, target, timeout, nullptr, true, [](long) {});
}

}  // namespace Orvel
