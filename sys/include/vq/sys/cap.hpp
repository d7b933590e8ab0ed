// Typed capability selectors.
//
// A Vq::Cap<T> is exactly one selector word; T only says what the selector is meant to name
// and never needs to be complete. The object types below are forward declarations so that
// the classes that implement them can be defined elsewhere. A client class is meant to be a
// capability itself and to derive from its own Cap:
//
//   namespace Orvel {
//   class Dataspace : public Vq::Cap<Dataspace> {
//   public:
//     using Cap::Cap;
//     long size() const;   // calls Orvel::Proto::Dataspace::info::call(*this, ..., vq_utcb_wrap())
//   };
//   }
//
// Such a class adds no data members, so it converts to and from Vq::Cap<Dataspace> freely and
// passes to every stub (the server parameter is a Vq::Cap<void>, into which every Cap converts).
#pragma once
#include <vq/sys/ipc.h>
#include <vq/sys/types.h>

namespace Vq {

// Kernel objects.
class Task;
class Thread;
class Factory;
class Scheduler;
class Semaphore;
class Irq;
class Log;
class Debugger;
class Meta;

// What every selector offers, whatever it names.
class Cap_base {
public:
  constexpr vq_cap_idx_t cap() const { return c_; }
  // Validity is bit 11 alone, so a negative error code also reads as invalid.
  constexpr bool is_valid() const { return !(c_ & VQ_CAP_INVALID_BIT); }
  constexpr vq_umword_t slot() const { return c_ >> VQ_CAP_SHIFT; }
  // Object flexpage of this selector, for mapping or unmapping.
  constexpr vq_umword_t fpage(unsigned rights = VQ_FPAGE_RWX) const {
    return (c_ & ~vq_umword_t{0xfff}) | VQ_FPAGE_TYPE_OBJECT | (rights & VQ_FPAGE_RIGHTS_MASK);
  }
  friend constexpr bool operator==(Cap_base const& a, Cap_base const& b) { return a.c_ == b.c_; }

protected:
  explicit constexpr Cap_base(vq_cap_idx_t c) : c_(c) {}
  vq_cap_idx_t c_;
};

template <class T> class Cap : public Cap_base {
public:
  constexpr Cap() : Cap_base(VQ_INVALID_CAP) {}
  explicit constexpr Cap(vq_cap_idx_t c) : Cap_base(c) {}
  // Between object types only on request: Cap<A>(cap_of_b), or cap_cast<A>(cap_of_b).
  template <class U> explicit constexpr Cap(Cap<U> const& o) : Cap_base(o.cap()) {}
  static constexpr Cap invalid() { return Cap(); }
};

// The untyped selector: every Cap converts into it.
template <> class Cap<void> : public Cap_base {
public:
  constexpr Cap() : Cap_base(VQ_INVALID_CAP) {}
  explicit constexpr Cap(vq_cap_idx_t c) : Cap_base(c) {}
  template <class U> constexpr Cap(Cap<U> const& o) : Cap_base(o.cap()) {}
  static constexpr Cap invalid() { return Cap(); }
};

template <class T, class U> constexpr Cap<T> cap_cast(Cap<U> const& c) { return Cap<T>(c.cap()); }

}  // namespace Vq

namespace Orvel {

// Runtime services; their client classes are defined with the clients.
class Dataspace;
class Namespace;
class Rm;
class Parent;
class Mem_alloc;
class Log;
class Itas;       // signal service
class Event;
class Goos;       // graphics output
class Inhibitor;
class Dma_space;
class Debug_obj;

}  // namespace Orvel
