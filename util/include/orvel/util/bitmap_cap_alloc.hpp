// The loader's capability-slot allocator: one bit per slot, set while allocated. It keeps no
// references: take does nothing and release never frees. Bits change by atomic
// read-modify-write of their word.
#pragma once
#include <orvel/cap_alloc.hpp>
#include <vq/sys/env.h>

namespace Orvel::Util {

class Bitmap_cap_alloc final : public Cap_allocator {
public:
  static constexpr long Bits_per_word = 64;

  // `bitmap` holds at least `capacity` bits.
  constexpr Bitmap_cap_alloc(unsigned long *bitmap, long capacity) noexcept
      : _bias(0), _capacity(capacity), _hint(0), _bits(bitmap) {}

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
  ~Bitmap_cap_alloc() noexcept override = default;

  long bias() const noexcept { return _bias; }
  long capacity() const noexcept { return _capacity; }

  // The loader's instance: 256 slots from the environment, made the active allocator
  // (__rtld_orvel_virt_cap_alloc). Run as the loader's first constructor.
  static Bitmap_cap_alloc *setup_loader_alloc(orvel_env_record *env) noexcept;

private:
  long index_of(Vq::Cap<void> cap) const noexcept;
  bool try_claim(long i) noexcept;

  // Field order is part of the allocator's binary layout.
  long _bias;
  long _capacity;
  long _hint;
  unsigned long *_bits;
};

static_assert(sizeof(Bitmap_cap_alloc) == 5 * sizeof(long), "vtable, bias, capacity, hint, bitmap");

inline constexpr long Loader_cap_alloc_slots = 256;

}  // namespace Orvel::Util
