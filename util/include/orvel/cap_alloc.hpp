// The capability-slot allocator interface. Loader code reaches the active allocator only
// through __rtld_orvel_virt_cap_alloc; libc's start-up points it at its counting allocator.
#pragma once
#include <vq/sys/cap.hpp>
#include <vq/sys/kobj.h>
#include <vq/sys/types.h>

namespace Orvel {

class Cap_allocator {
public:
  // An empty slot's selector, or the invalid selector when none is free.
  virtual Vq::Cap<void> alloc() noexcept = 0;
  template <class T> Vq::Cap<T> alloc() noexcept { return Vq::cap_cast<T>(alloc()); }
  // Adds a reference.
  virtual void take(Vq::Cap<void> cap) noexcept = 0;
  // Frees the slot whatever its references; unmaps the object from `task` when that is valid.
  virtual void free(Vq::Cap<void> cap, vq_cap_idx_t task = VQ_INVALID_CAP,
                    unsigned unmap_flags = VQ_UNMAP_REVOKE) noexcept = 0;
  // Drops a reference; true when that freed the slot.
  virtual bool release(Vq::Cap<void> cap, vq_cap_idx_t task = VQ_INVALID_CAP,
                       unsigned unmap_flags = VQ_UNMAP_REVOKE) noexcept = 0;
  virtual ~Cap_allocator() noexcept = default;

  // Allocators live in static storage. The deleting destructor must not drag the C++
  // heap into the loader, which has none.
  static void operator delete(void *) noexcept {}

protected:
  constexpr Cap_allocator() noexcept = default;
  Cap_allocator(Cap_allocator const &) = delete;
  Cap_allocator &operator=(Cap_allocator const &) = delete;
};

}  // namespace Orvel

// The active allocator (exported by libloader; libc imports it weakly).
extern "C" Orvel::Cap_allocator *__rtld_orvel_virt_cap_alloc;
