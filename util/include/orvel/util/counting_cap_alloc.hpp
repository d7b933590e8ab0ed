// libc's capability-slot allocator: one 8-bit reference counter per slot.
//   0 free, 2 allocated with one reference, n allocated with n - 1 references,
//   255 saturated: no longer counted, and never freed by release.
// Counters change only by compare-and-swap; a slot is freed with a release store of 0.
// The hint is a plain word: a stale one only moves where the next search starts.
#pragma once
#include <orvel/cap_alloc.hpp>
#include <orvel/util/debug.hpp>
#include <vq/sys/env.h>

namespace Orvel::Util {

class _Cap_alloc final : public Cap_allocator {
public:
  enum : unsigned char { Free = 0, One_ref = 2, Saturated = 255 };

  constexpr _Cap_alloc(unsigned char *items, long capacity, Dbg const *debug) noexcept
      : _items(items), _hint(0), _bias(0), _capacity(capacity), _debug(debug) {}

  // Manage `capacity` slots from slot `bias` on, all free.
  void setup(long bias) noexcept;
  // Take the next `capacity` slots from the environment's first free slot and advance it.
  void setup_from_env(orvel_env_record *env) noexcept;

  using Cap_allocator::alloc;
  Vq::Cap<void> alloc() noexcept override;
  void take(Vq::Cap<void> cap) noexcept override;
  void free(Vq::Cap<void> cap, vq_cap_idx_t task = VQ_INVALID_CAP,
            unsigned unmap_flags = VQ_UNMAP_REVOKE) noexcept override;
  bool release(Vq::Cap<void> cap, vq_cap_idx_t task = VQ_INVALID_CAP,
               unsigned unmap_flags = VQ_UNMAP_REVOKE) noexcept override;
  ~_Cap_alloc() noexcept override = default;

  long bias() const noexcept { return _bias; }
  long capacity() const noexcept { return _capacity; }
  // The highest slot number managed (a slot number, not a selector).
  long last() const noexcept { return _bias + _capacity - 1; }

private:
  // Index of the slot `cap` names, or -1 outside the managed range.
  long index_of(Vq::Cap<void> cap) const noexcept;
  bool try_claim(long i) noexcept;
  void free_index(long i) noexcept;

  // Field order is part of the allocator's binary layout.
  unsigned char *_items;
  long _hint;
  long _bias;
  long _capacity;
  Dbg const *_debug;
};

static_assert(sizeof(_Cap_alloc) == 6 * sizeof(long), "vtable, items, hint, bias, capacity, debug");

inline constexpr long Cap_alloc_slots = 4096;

// The one instance of libc, over a static array of 4096 counters.
extern _Cap_alloc cap_alloc;

}  // namespace Orvel::Util
