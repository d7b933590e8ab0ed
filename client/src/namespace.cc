// Namespace queries with a sleeping retry, register and unlink.
#include <orvel/namespace.hpp>
#include <vq/util/util.h>

#include "internal.hpp"
#include "namespace_retry.hpp"

namespace Orvel {

namespace Ns = Proto::Namespace;
namespace Ipc = Vq::Ipc;

// Polls while the name is unregistered, sleeping between attempts for 10, 20, 40, 80 and then 160
// ms at a time. The last step is not shortened: a timeout of 100 sleeps 10 + 20 + 40 + 80 = 150
// before the final attempt. A timeout of 0 makes one attempt, a negative one returns -22.
long Namespace::query(char const* name, unsigned len, Vq::Cap<void> const& target, int timeout,
                      unsigned long* local_id, bool iterate) const noexcept {
  return Client_impl::query_with_retry(*this, name, len, target, timeout, local_id, iterate,
                                       [](long ms) { vq_sleep(unsigned(ms)); });
}

// A measured length of zero returns -22 without a request.
long Namespace::query(char const* name, Vq::Cap<void> const& target, int timeout, unsigned long* local_id,
                      bool iterate) const noexcept {
  return query(name, unsigned(Client_impl::text_length(name)), target, timeout, local_id, iterate);
}

long Namespace::register_obj(unsigned flags, Ipc::Array<char const> name, Ipc::Opt<Ipc::Cap<void>> obj) const noexcept {
  return Ns::register_obj::call(*this, flags, name, obj, vq_utcb_wrap());
}

// Measures the text and leaves the call to the overload above.
long Namespace::register_obj(unsigned flags, char const* name, Ipc::Opt<Ipc::Cap<void>> obj) const noexcept {
  return register_obj(flags, Ipc::Array<char const>(name, Client_impl::text_length(name)), obj);
}

long Namespace::unlink(Ipc::Array<char const> name) const noexcept {
  return Ns::unlink::call(*this, name, vq_utcb_wrap());
}

long Namespace::unlink(char const* name) const noexcept {
  return unlink(Ipc::Array<char const>(name, Client_impl::text_length(name)));
}

}  // namespace Orvel
