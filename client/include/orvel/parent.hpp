// Parent client (protocol 0x4002): signal 0 with the exit status announces the end.
#pragma once
#include <vq/sys/cap.hpp>
#include <vq/sys/env.h>

namespace Orvel {

class Parent : public Vq::Cap<Parent> {
public:
  using Cap::Cap;
  constexpr Parent(Vq::Cap<Parent> c) : Cap(c) {}

  enum : unsigned long { Sig_exit = 0 };

  long signal(unsigned long sig, unsigned long value) const noexcept;
};

// Tell the environment's parent (when there is one) that the program ends with `status`;
// the answer is ignored.
void exit_notify(orvel_env_record const* env, int status) noexcept;

}  // namespace Orvel
