// A host reservation laid out like a guest address space: guest address va is host address
// base() + va. Mapped guest pages show their backing's memory there (shared, so that a page
// mapped at two guest addresses and the kernel's own view all alias), with host protection
// matching the guest rights; everything else is inaccessible. The CPU engine accesses
// guest memory through it directly and takes the host fault for what is not there.
#pragma once
#include <cstdint>

namespace Vqsim {

class Host_arena {
public:
  // Reserves 2^bits bytes of host address space (no memory); base() is null if the host
  // refuses, and every access then takes the slow path.
  explicit Host_arena(unsigned bits);
  ~Host_arena();
  Host_arena(Host_arena const&) = delete;
  Host_arena& operator=(Host_arena const&) = delete;

  std::uint8_t* base() const { return base_; }

  // Show [host, host + size) at [va, va + size) with the guest `rights` (VQ_FPAGE_*); the
  // range is page aligned and inside the reservation, `host` is shared backing memory.
  // If the host refuses, the range stays inaccessible (the slow path serves it).
  void show(std::uint64_t va, std::uint8_t* host, std::uint64_t size, unsigned rights);
  // Change the protection of a shown range to `rights`.
  void protect(std::uint64_t va, std::uint64_t size, unsigned rights);
  // Make [va, va + size) inaccessible again.
  void hide(std::uint64_t va, std::uint64_t size);

  // Whether every range ever shown is still shown: false once the host refused something.
  bool complete() const { return complete_; }

private:
  // The host could not change a range as asked: nothing may stay visible that should not
  // be, so the whole reservation becomes inaccessible and stays so.
  void give_up();

  std::uint8_t* base_ = nullptr;
  std::uint64_t size_ = 0;
  bool complete_ = true;
  bool given_up_ = false;
};

}  // namespace Vqsim
