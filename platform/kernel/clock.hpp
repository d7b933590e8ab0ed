// The kernel clock, in microseconds. Virtual: advances with the guest instructions executed
// (one instruction = one nanosecond) and jumps to the next deadline when every thread waits.
// Real: the host's monotonic clock since the start of the run.
#pragma once
#include <chrono>
#include <cstdint>

namespace Vqsim {

enum class Clock_mode : std::uint8_t { Virtual, Real };

class Clock {
public:
  static constexpr std::uint64_t instructions_per_us = 1000;

  explicit Clock(Clock_mode m) : mode_(m), start_(std::chrono::steady_clock::now()) {}
  Clock_mode mode() const { return mode_; }

  // `pending` instructions of the running slice that are not yet accounted.
  std::uint64_t now_us(std::uint64_t pending = 0) const {
    if (mode_ == Clock_mode::Real)
      return std::uint64_t(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count());
    return (ns_ + pending) / 1000;
  }
  void account(std::uint64_t instructions) { ns_ += instructions; }
  // Virtual mode: move time forward to `us` (no-op if it is in the past).
  void advance_to(std::uint64_t us) {
    if (mode_ == Clock_mode::Virtual && us * 1000 > ns_)
      ns_ = us * 1000;
  }
  // Instructions that fit before `us` in virtual mode.
  std::uint64_t instructions_until(std::uint64_t us) const {
    std::uint64_t t = us * 1000;
    return t > ns_ ? t - ns_ : 0;
  }

private:
  Clock_mode mode_;
  std::uint64_t ns_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace Vqsim
