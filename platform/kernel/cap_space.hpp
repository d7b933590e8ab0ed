// A task's capability table: slot number -> object and rights.
#pragma once
#include <cstdint>
#include <vector>

#include <vq/sys/types.h>

#include "kernel/object.hpp"

namespace Vqsim {

class Cap_space {
public:
  static constexpr std::uint64_t max_slots = std::uint64_t{1} << 20;

  struct Entry {
    Kobject_ptr object;
    unsigned rights = 0;
  };

  // Object named by a selector, or null (invalid bit, empty slot, out of range).
  Kobject* lookup(Word selector, unsigned* rights = nullptr) const {
    if (selector & VQ_CAP_INVALID_BIT)
      return nullptr;
    std::uint64_t slot = selector >> VQ_CAP_SHIFT;
    if (slot >= slots_.size())
      return nullptr;
    Entry const& e = slots_[slot];
    if (rights)
      *rights = e.rights;
    return e.object.get();
  }
  Kobject_ptr get(Word selector) const {
    if (selector & VQ_CAP_INVALID_BIT)
      return nullptr;
    std::uint64_t slot = selector >> VQ_CAP_SHIFT;
    return slot < slots_.size() ? slots_[slot].object : nullptr;
  }
  // Install an object into the slot of `selector`; false if the selector is unusable.
  bool install(Word selector, Kobject_ptr obj, unsigned rights = VQ_FPAGE_RWX) {
    if (selector & VQ_CAP_INVALID_BIT)
      return false;
    std::uint64_t slot = selector >> VQ_CAP_SHIFT;
    if (slot == 0 || slot >= max_slots)
      return false;
    if (slot >= slots_.size())
      slots_.resize(slot + 1);
    slots_[slot] = Entry{std::move(obj), rights};
    return true;
  }
  // Empty the slot; returns the object that was there.
  Kobject_ptr remove(Word selector) {
    if (selector & VQ_CAP_INVALID_BIT)
      return nullptr;
    std::uint64_t slot = selector >> VQ_CAP_SHIFT;
    if (slot >= slots_.size())
      return nullptr;
    Kobject_ptr o = std::move(slots_[slot].object);
    slots_[slot] = Entry{};
    return o;
  }
  // Remove every slot naming `obj` (its deletion).
  void remove_all(Kobject const* obj) {
    for (auto& e : slots_)
      if (e.object.get() == obj)
        e = Entry{};
  }

private:
  std::vector<Entry> slots_;
};

}  // namespace Vqsim
