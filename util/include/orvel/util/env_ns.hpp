// Lookup by path in the initial environment: the first component names an entry of the
// named-capability table, the rest is asked of that entry's capability as a namespace.
#pragma once
#include <orvel/cap_alloc.hpp>
#include <vq/sys/cap.hpp>
#include <vq/sys/env.h>

namespace Orvel::Util {

class Env_ns {
public:
  constexpr Env_ns(Cap_allocator* ca, orvel_env_record const* env) noexcept : _ca(ca), _env(env) {}

  // The selector found, or a negative error code (which, having bit 11 set, also reads as
  // an invalid selector): -2 no table or no such entry, -12 no free slot for a path of
  // several components, or the namespace's answer (the slot then goes back).
  Vq::Cap<void> query(char const* name, unsigned len, int timeout = 3600000, unsigned long* local_id = nullptr,
                      bool iterate = true) const noexcept;

private:
  Cap_allocator* _ca;
  orvel_env_record const* _env;
};

static_assert(sizeof(Env_ns) == 16, "Env_ns: allocator, environment record");

}  // namespace Orvel::Util
