// Namespace client (protocol 0x4001): names to capabilities, possibly over several servers.
#pragma once
#include <vq/sys/cap.hpp>
#include <vq/sys/proto/namespace.hpp>

namespace Orvel {

class Namespace : public Vq::Cap<Namespace> {
public:
  using Cap::Cap;
  constexpr Namespace(Vq::Cap<Namespace> c) : Cap(c) {}

  enum : int {
    To_default = 3600000,  // ms: one hour, what every lookup of the runtime waits
    To_non_blocking = 0,   // one attempt only
  };
  enum : long { Partial = Proto::Namespace::Partial };

  // Look name[0..len) up into `target` (an empty slot), walking over partial answers when
  // `iterate`, and retrying a missing name (-11) until `timeout` ms have passed. >= 0 on
  // success; with a local identifier delivered instead, *local_id holds it. -22 for an
  // empty name or a negative timeout. On a failure part-way target may hold an
  // intermediate namespace; the slot stays the caller's either way.
  long query(char const* name, unsigned len, Vq::Cap<void> const& target, int timeout = To_default,
             unsigned long* local_id = nullptr, bool iterate = true) const noexcept;
  long query(char const* name, Vq::Cap<void> const& target, int timeout = To_default,
             unsigned long* local_id = nullptr, bool iterate = true) const noexcept;

  // The same retry bookkeeping, without sleeping between attempts: for the loader, which
  // has no timed wait of its own.
  long query_no_sleep(char const* name, unsigned len, Vq::Cap<void> const& target,
                      int timeout = To_default) const noexcept;

  // One walk, no retry. len 0 answers 0 without asking; an invalid target stops the
  // thread (assertion).
  long _query(char const* name, unsigned len, Vq::Cap<void> const& target, unsigned long* local_id,
              bool iterate) const noexcept;

  long register_obj(unsigned flags, Vq::Ipc::Array<char const> name,
                    Vq::Ipc::Opt<Vq::Ipc::Cap<void>> obj = {}) const noexcept;
  long register_obj(unsigned flags, char const* name, Vq::Ipc::Opt<Vq::Ipc::Cap<void>> obj = {}) const noexcept;
  long unlink(Vq::Ipc::Array<char const> name) const noexcept;
  long unlink(char const* name) const noexcept;
};

}  // namespace Orvel
