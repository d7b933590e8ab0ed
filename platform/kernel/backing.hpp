// Host memory behind dataspaces and kernel-user memory: page granular, committed lazily,
// shared memory so that it can be mapped a second time (the CPU engine's host arena).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vqsim {

constexpr std::uint64_t page_size = 4096;
constexpr std::uint64_t page_round_up(std::uint64_t v) { return (v + page_size - 1) & ~(page_size - 1); }
constexpr std::uint64_t page_round_down(std::uint64_t v) { return v & ~(page_size - 1); }

class Backing {
public:
  // Reserves `size` bytes (rounded up to pages) of zeroed host memory; untouched pages cost nothing.
  static std::shared_ptr<Backing> create(std::uint64_t size);
  ~Backing();
  Backing(Backing const&) = delete;
  Backing& operator=(Backing const&) = delete;

  std::uint64_t size() const { return size_; }  // page-rounded
  std::uint8_t* data() const { return data_; }
  std::uint8_t* page(std::uint64_t offset) const { return offset < size_ ? data_ + page_round_down(offset) : nullptr; }
  // Hand the whole pages [offset, offset + size) back to the host: they read as zeros
  // again, in every mapping of them. False if the host refused.
  bool release(std::uint64_t offset, std::uint64_t size);

  static std::uint64_t reserved_total();  // bytes of host address space reserved by all backings

private:
  Backing(std::uint8_t* d, std::uint64_t s) : data_(d), size_(s) {}
  std::uint8_t* data_;
  std::uint64_t size_;
};

using Backing_ptr = std::shared_ptr<Backing>;

}  // namespace Vqsim
