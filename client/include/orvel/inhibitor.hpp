// Inhibitor client (protocol 0x4007): locks that keep a system from suspending.
#pragma once
#include <vq/sys/cap.hpp>
#include <vq/sys/proto/inhibitor.hpp>

namespace Orvel {

class Inhibitor : public Vq::Cap<Inhibitor> {
public:
  using Cap::Cap;
  constexpr Inhibitor(Vq::Cap<Inhibitor> c) : Cap(c) {}

  // The reason goes with its terminator; 480 characters and more do not fit (-1002).
  long acquire(unsigned long id, char const* reason) const noexcept;
  long release(unsigned long id) const noexcept;
  // *id becomes the next lock's id, name[0..len) its name, cut to fit and ended by a
  // terminator in the last byte copied. A reply without name bytes is -1001.
  long next_lock_info(unsigned long* id, char* name, unsigned len) const noexcept;
};

}  // namespace Orvel
