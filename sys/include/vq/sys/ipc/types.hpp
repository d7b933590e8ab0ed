// Parameter kinds of remote procedure calls. A stub is declared by a function type whose
// parameter types are drawn from this list; the type alone decides where a parameter goes in
// the request and what is taken from the reply (vq/sys/ipc/codec.hpp):
//
//   T (8, 32 or 64 bits, or a record)  input value at the next offset aligned to it
//   T const&                           input value, as T
//   T& or T*                           output value at the next aligned reply offset (required)
//   In_out<T*>                         *p sent like a value, replaced by the reply's value
//   Opt<T>                             input value sent only when present
//   Opt<T&>, Opt<T*>                   output stored only when the reply holds it
//   Array<T const>, Array_ref<T const> input: 64-bit count, then the elements packed
//   Array<T>&                          output: count, elements copied up to the caller's length
//   Array_ref<T const>&                output: count and a pointer into the message registers
//   Ret_array<T>&                      output: count = the reply's label, elements from mr[0]
//   Cap<T>                             a capability sent as a typed item (required: -1003 if invalid)
//   Opt<Cap<T>>                        a capability sent only when valid
//   Out<Vq::Cap<T>>                    receive buffer for a capability arriving in that slot
//   Small_buf                          the caller's own receive word
//   Rcv_fpage                          a memory receive window
//   Snd_fpage&                         output: the next reply item (required)
//   As_value<Vq::Cap<T>>               output: a selector returned as a plain word
//   Opt<As_value<Vq::Cap<T>>>          the same, stored only when the reply holds it
// Outputs are written through as they are decoded, so a reply that turns out too short leaves
// the outputs before the missing one written.
#pragma once
#include <vq/cxx/type_traits.hpp>
#include <vq/sys/cap.hpp>
#include <vq/sys/ipc.h>

namespace Vq::Ipc {

// Operation kinds. The required-rights property concerns only the server; both encode alike.
template <unsigned Rights> struct Call_t {
  static constexpr unsigned rights = Rights;
};
using Call = Call_t<0u>;

// In place of an operation code: the protocol's first word is an ordinary parameter.
inline constexpr long No_opcode = -1;

template <class P> struct In_out;
template <class T> struct In_out<T*> {
  static_assert(!cxx::is_const<T>, "In_out needs a writable value");
  constexpr In_out(T* p) : p(p) {}
  T* p;
};

// Optional input value.
template <class T> struct Opt {
  constexpr Opt() : value(), present(false) {}
  constexpr Opt(T const& v) : value(v), present(true) {}
  T value;
  bool present;
};
// Optional outputs: filled when the reply carries them, left alone otherwise.
template <class T> struct Opt<T&> {
  constexpr Opt(T& r) : p(&r) {}
  T* p;
};
template <class T> struct Opt<T*> {
  constexpr Opt(T* p) : p(p) {}
  T* p;
};

// Elements and their count. As an output, `length` is the capacity going in and the number
// of elements copied coming out.
template <class T> struct Array {
  constexpr Array() : data(nullptr), length(0) {}
  constexpr Array(T* d, unsigned long n) : data(d), length(n) {}
  T* data;
  unsigned long length;
};

// Like Array in a request; as an output it points into the message registers, valid until
// the thread's next IPC.
template <class T> struct Array_ref {
  constexpr Array_ref() : data(nullptr), length(0) {}
  constexpr Array_ref(T* d, unsigned long n) : data(d), length(n) {}
  T* data;
  unsigned long length;
};

// Output only: the reply's label counts the elements, which start at mr[0].
template <class T> struct Ret_array {
  constexpr Ret_array() : data(nullptr), length(0) {}
  T const* data;
  unsigned long length;
};

// A capability to send: the selector with the rights to transfer in bits 0-3 and the map
// flags in bits 4-7.
template <class T> class Cap {
public:
  // From a selector, with full rights unless given.
  template <class U>
    requires(cxx::is_same<U, T> || cxx::is_same<T, void>)
  constexpr Cap(Vq::Cap<U> const& c, unsigned rights_and_flags = VQ_FPAGE_RWX)
      : v_(c.cap() | (rights_and_flags & 0xff)) {}
  template <class U>
    requires(cxx::is_same<T, void> && !cxx::is_same<U, void>)
  constexpr Cap(Cap<U> const& c) : v_(c.value()) {}
  // The value as it stands (flat functions pass it through with bits 8-10 cleared).
  static constexpr Cap from_value(vq_umword_t v) { return Cap(v); }

  constexpr vq_umword_t value() const { return v_; }
  constexpr bool is_valid() const { return !(v_ & VQ_CAP_INVALID_BIT); }
  // The two words of the typed send item.
  constexpr vq_umword_t item_word0() const { return VQ_ITEM_MAP | (v_ & VQ_ITEM_MAP_FLAGS_MASK); }
  constexpr vq_umword_t item_word1() const { return (v_ & ~vq_umword_t{0xff0}) | VQ_FPAGE_TYPE_OBJECT; }

private:
  template <class> friend class Cap;
  explicit constexpr Cap(vq_umword_t v) : v_(v) {}
  vq_umword_t v_;
};

// Sent only when the selector is valid.
template <class T> struct Opt<Cap<T>> {
  constexpr Opt() : cap(Cap<T>::from_value(VQ_INVALID_CAP)) {}
  constexpr Opt(Cap<T> const& c) : cap(c) {}
  template <class U>
    requires(cxx::is_same<U, T> || cxx::is_same<T, void>)
  constexpr Opt(Vq::Cap<U> const& c) : cap(c) {}
  Cap<T> cap;
};

// A capability received into the given slot, typed or an untyped one from an allocator.
template <class C> struct Out;
template <class T> struct Out<Vq::Cap<T>> {
  template <class U>
    requires(cxx::is_same<U, T> || cxx::is_same<U, void> || cxx::is_same<T, void>)
  constexpr Out(Vq::Cap<U> const& slot) : slot(slot.cap()) {}
  Vq::Cap<T> slot;
};

// A selector taken from the reply as a plain word.
template <class C> struct As_value;
template <class T> struct As_value<Vq::Cap<T>> {
  constexpr As_value(Vq::Cap<T>* p) : p(p) {}
  constexpr As_value(Vq::Cap<T>& r) : p(&r) {}
  Vq::Cap<T>* p;
};
template <class C> struct Opt<As_value<C>> {
  constexpr Opt(C* p) : v(p) {}
  constexpr Opt(C& r) : v(r) {}
  As_value<C> v;
};

// The caller's own receive word, e.g. an empty slot | 0x0a, | 0x04 for a local identifier.
struct Small_buf {
  explicit constexpr Small_buf(vq_umword_t word) : word(word) {}
  constexpr Small_buf(Vq::Cap<void> slot, bool local_id_ok)
      : word((slot.cap() & ~vq_umword_t{VQ_CAP_OPMASK}) | VQ_RCV_ITEM_CAP | (local_id_ok ? VQ_RCV_ITEM_LOCAL_ID_OK : 0)) {}
  vq_umword_t word;
};

// A memory receive window; with a valid task the mapping lands in that task.
struct Rcv_fpage {
  explicit constexpr Rcv_fpage(vq_umword_t fpage) : word0(VQ_RCV_ITEM_MEM), fpage(fpage), task(0) {}
  constexpr Rcv_fpage(vq_umword_t fpage, Vq::Cap<Vq::Task> dst)
      : word0(VQ_RCV_ITEM_MEM | (dst.is_valid() ? VQ_RCV_ITEM_MEM_OTHER_TASK : 0)), fpage(fpage), task(dst.cap()) {}
  // Window of 2^order bytes at base (no rights: the sender decides).
  static constexpr Rcv_fpage mem(vq_umword_t base, unsigned order, Vq::Cap<Vq::Task> dst = Vq::Cap<Vq::Task>()) {
    return Rcv_fpage((base & ~vq_umword_t{0xfff}) | (vq_umword_t(order) << VQ_FPAGE_ORDER_SHIFT) | VQ_FPAGE_TYPE_MEMORY,
                     dst);
  }
  vq_umword_t word0, fpage, task;
};

// A received item, both words as they arrived.
struct Snd_fpage {
  constexpr bool is_local_id() const { return (word0 & VQ_ITEM_LOCAL_ID_MASK) == VQ_ITEM_LOCAL_ID; }
  constexpr vq_umword_t local_id() const { return word1; }
  // Order of a received memory mapping.
  constexpr unsigned order() const { return unsigned(word0 >> VQ_FPAGE_ORDER_SHIFT) & VQ_FPAGE_ORDER_MASK; }
  vq_umword_t word0 = 0, word1 = 0;
};

}  // namespace Vq::Ipc
