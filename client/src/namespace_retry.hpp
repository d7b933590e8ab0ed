// The retry of a namespace query while the name is not registered yet (-11), shared by the
// sleeping query of libc and the loader's query that retries at once.
#pragma once
#include <orvel/namespace.hpp>

namespace Orvel::Client_impl {

template <class Pause>
inline long query_with_retry(Namespace const& ns, char const* name, unsigned len, Vq::Cap<void> const& target,
                             int timeout, unsigned long* local_id, bool iterate, Pause pause) noexcept {
  if (len == 0 || timeout < 0)
    return -22;
  long remaining = timeout;
  long step = timeout ? 10 : 0;
  for (;;) {
    long r = ns._query(name, len, target, local_id, iterate);
    if (r != -11)
      return r;
    if (remaining == step)
      return -11;
    pause(step);
    if (remaining > 0) {
      remaining -= step;
      if (remaining < 0) {
        // The time ran out in the middle of this step: one last attempt.
        remaining = 0;
        step = 0;
        continue;
      }
    }
    if (step < 100)
      step *= 2;
  }
}

}  // namespace Orvel::Client_impl
