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
    if (mode_ == Clock_mode::Real) {
      auto now = paused_ ? paused_at_ : std::chrono::steady_clock::now();
      return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count());
    }
    return (ns_ + pending) / 1000;
  }
  // While a debugger holds the program, no time passes (the real clock's pauses are left out;
  // the virtual clock only moves when the guest runs or waits).
  void pause() {
    if (!paused_) {
      paused_ = true;
      paused_at_ = std::chrono::steady_clock::now();
    }
  }
  void resume() {
    if (paused_) {
      paused_ = false;
      start_ += std::chrono::steady_clock::now() - paused_at_;
    }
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
  std::chrono::steady_clock::time_point start_, paused_at_;
  bool paused_ = false;
};

}  // namespace Vqsim
