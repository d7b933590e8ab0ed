#include <orvel/namespace.hpp>
#include <orvel/util/env_ns.hpp>

namespace Orvel::Util {

namespace {

// A component of 1 to 16 characters matches an entry whose name begins with it and ends
// right after it (or has exactly 16 characters); the empty component matches the empty name.
bool matches(orvel_env_cap_entry const& e, char const* c, unsigned n) {
  if (n > ORVEL_ENV_CAP_NAME_LEN)
    return false;
  for (unsigned i = 0; i < n; ++i)
    if (e.name[i] != c[i])
      return false;
  return n == ORVEL_ENV_CAP_NAME_LEN || e.name[n] == 0;
}

Vq::Cap<void> error(long e) { return Vq::Cap<void>((vq_cap_idx_t)e); }

}  // namespace

Vq::Cap<void> Env_ns::query(char const* name, unsigned len, int timeout, unsigned long* local_id,
                            bool iterate) const noexcept {
  if (len > 0 && name[0] == '/') {
    ++name;
    --len;
  }
  unsigned n = 0;
  while (n < len && name[n] != '/')
    ++n;
  if (!_env || !_env->caps)
    return error(-2);

  auto const* e = reinterpret_cast<orvel_env_cap_entry const*>(_env->caps);
  for (; e->flags != ORVEL_ENV_CAP_END_FLAGS; ++e)
    if (matches(*e, name, n))
      break;
  if (e->flags == ORVEL_ENV_CAP_END_FLAGS)
    return error(-2);
  if (n == len)
    return Vq::Cap<void>(e->cap);

  Vq::Cap<void> slot = _ca->alloc();
  if (!slot.is_valid())
    return error(-12);
  long r = Namespace(e->cap).query(name + n + 1, len - n - 1, slot, timeout, local_id, iterate);
  if (r < 0) {
    _ca->free(slot, VQ_INVALID_CAP, VQ_UNMAP_REVOKE);
    return error(r);
  }
  return slot;
}

}  // namespace Orvel::Util
