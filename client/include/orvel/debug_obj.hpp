// Debug objects (label -32768): a function number in, the reply's label out.
#pragma once
#include <vq/sys/cap.hpp>
#include <vq/sys/proto/debug_obj.hpp>

namespace Orvel {

class Debug_obj : public Vq::Cap<Debug_obj> {
public:
  using Cap::Cap;
  constexpr Debug_obj(Vq::Cap<Debug_obj> c) : Cap(c) {}

  long debug(unsigned long function) const noexcept;
};

}  // namespace Orvel
