/*
 * Backs guest memory with anonymous shared host mappings and keeps a process-wide total of their
 * sizes, raised by create and lowered by the destructor, so that requests beyond 1 TiB in all are
 * refused.
 */
#include "kernel/backing.hpp"

#include <atomic>
#include <sys/mman.h>

namespace Vqsim {

namespace {
std::atomic<std::uint64_t> reserved{0};
constexpr std::uint64_t reserve_limit = std::uint64_t{1} << 40;  // host address space, not memory
}

std::shared_ptr<Backing> Backing::create(std::uint64_t size) {
  // Size 0 becomes one page. A size near 2^64 wraps to a small value when rounded, which the s <
  // size test catches.
  std::uint64_t s = page_round_up(size ? size : 1);
  if (s < size || reserved.load() + s > reserve_limit)
    return nullptr;
  void* p = mmap(nullptr, s, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED)
    return nullptr;
  reserved += s;
  return std::shared_ptr<Backing>(new Backing(static_cast<std::uint8_t*>(p), s));
}

Backing::~Backing() {
  munmap(data_, size_);
  reserved -= size_;
}

bool Backing::release(std::uint64_t offset, std::uint64_t size) {
  if (offset > size_ || size > size_ - offset)
    return false;
  // Shared memory keeps its contents across MADV_DONTNEED; removing them frees the pages.
  return madvise(data_ + offset, size, MADV_REMOVE) == 0;
}

std::uint64_t Backing::reserved_total() { return reserved.load(); }

}  // namespace Vqsim
