// Console log client (label -13): text as send-only writes of at most 488 bytes.
#pragma once
#include <vq/sys/cap.hpp>

namespace Orvel {

class Log : public Vq::Cap<Log> {
public:
  using Cap::Cap;
  constexpr Log(Vq::Cap<Log> c) : Cap(c) {}

  enum : unsigned { Max_chunk = 488 };

  // The caller's 63 message registers are the same afterwards, unless a send failed: the
  // rest of the text is then dropped.
  void printn(char const* text, int len) const noexcept;
  void print(char const* text) const noexcept;
};

}  // namespace Orvel
