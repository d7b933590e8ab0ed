// The encoding and decoding rules, one Codec per parameter kind (vq/sys/ipc/types.hpp).
//
// Every Codec<P> answers six questions, each a no-op unless the kind takes part:
//   cap_ok    may the call be made at all (a required capability must be valid)
//   put       write the untyped part of the request at `off` (false: it would not fit)
//   put_item  append a typed item after the `w` untyped words (false: it would not fit)
//   put_br    claim receive buffer registers from br[b] on
//   get       take the value from the reply at `off` (false: the reply is too short or bad)
//   get_item  take the next received item (false: none there)
// Offsets are byte offsets from mr[0]; with fixed layouts they fold into constants.
#pragma once
#include <vq/cxx/type_traits.hpp>
#include <vq/sys/ipc/types.hpp>
#include <vq/sys/utcb.h>

namespace Vq::Ipc::Msg {

enum : unsigned {
  Mr_bytes = VQ_UTCB_MR_BYTES,  // 504: payload of the 63 message registers
  Item_bytes = 16,
};

constexpr unsigned align_up(unsigned off, unsigned a) { return (off + a - 1) & ~(a - 1); }
template <class T> constexpr unsigned align_of() { return alignof(T) < 8 ? unsigned(alignof(T)) : 8u; }

inline unsigned char* mr_bytes(vq_utcb_t* u) { return reinterpret_cast<unsigned char*>(u->mr); }
inline unsigned char const* mr_bytes(vq_utcb_t const* u) { return reinterpret_cast<unsigned char const*>(u->mr); }

template <class T> inline constexpr bool is_vq_cap = cxx::is_base_of<Vq::Cap_base, T>;

template <class T> constexpr void check_value() {
  static_assert(cxx::is_trivially_copyable<T>, "a plain parameter must be trivially copyable");
  static_assert(!is_vq_cap<T>, "send a capability as Ipc::Cap, a selector as a plain word (.cap())");
}

// A value at the next offset aligned to it. A value that starts a word is stored as the whole
// word, zero-extended: one store either way, and no stale bytes in the rest of that word.
template <class T> inline bool put_value(vq_utcb_t* u, unsigned& off, T const& v) {
  check_value<T>();
  off = align_up(off, align_of<T>());
  if (off + sizeof(T) > Mr_bytes)
    return false;
  if constexpr (sizeof(T) < 8) {
    if ((off & 7) == 0) {
      vq_umword_t w = 0;
      __builtin_memcpy(&w, &v, sizeof(T));
      u->mr[off / 8] = w;
      off += sizeof(T);
      return true;
    }
  }
  __builtin_memcpy(mr_bytes(u) + off, &v, sizeof(T));
  off += sizeof(T);
  return true;
}

// Outputs answer 0 (stored), 1 (not inside the reply: an error unless optional) or
// -1 (malformed: always an error).
enum Fetch : int { Stored = 0, Missing = 1, Malformed = -1 };

template <class T> inline int get_value(vq_utcb_t const* u, unsigned& off, unsigned lim, T* p) {
  check_value<T>();
  static_assert(!cxx::is_const<T>, "an output must be writable");
  off = align_up(off, align_of<T>());
  unsigned at = off;
  off += sizeof(T);
  if (off > lim)
    return Missing;
  __builtin_memcpy(p, mr_bytes(u) + at, sizeof(T));
  return Stored;
}

// 64-bit count at the next 8-aligned offset, elements packed behind it. Elements already in
// place (a name taken from the previous reply) are not copied. Elements elsewhere in the
// registers are moved before the count is written, so they may overlap the count's word,
// but not the words of parameters before the array.
template <class T> inline bool put_array(vq_utcb_t* u, unsigned& off, T const* data, unsigned long n) {
  check_value<T>();
  off = align_up(off, 8);
  if (off + 8 > Mr_bytes || n > (Mr_bytes - off - 8) / sizeof(T))
    return false;
  unsigned char* dst = mr_bytes(u) + off + 8;
  unsigned bytes = unsigned(n * sizeof(T));
  if (static_cast<void const*>(data) != dst)
    __builtin_memmove(dst, data, bytes);
  u->mr[off / 8] = n;
  off += 8 + bytes;
  return true;
}

// Count of an output array; the elements must lie inside the reply.
template <class T> inline int get_count(vq_utcb_t const* u, unsigned& off, unsigned lim, unsigned long& n) {
  off = align_up(off, 8);
  if (off + 8 > lim) {
    off += 8;
    return Missing;
  }
  n = u->mr[off / 8];
  off += 8;
  if (n > (lim - off) / sizeof(T))
    return Malformed;
  return Stored;
}

// ---------------------------------------------------------------- outputs by pointee type

template <class T> struct Out_codec {
  static int fetch(vq_utcb_t const* u, unsigned& off, unsigned lim, long, T* p) { return get_value(u, off, lim, p); }
};

template <class T> struct Out_codec<Array<T>> {
  static_assert(!cxx::is_const<T>, "an output array needs writable elements");
  static int fetch(vq_utcb_t const* u, unsigned& off, unsigned lim, long, Array<T>* a) {
    unsigned long n;
    int r = get_count<T>(u, off, lim, n);
    if (r != Stored)
      return r;
    unsigned long k = n < a->length ? n : a->length;
    __builtin_memcpy(a->data, mr_bytes(u) + off, k * sizeof(T));
    a->length = k;
    off += unsigned(n * sizeof(T));
    return Stored;
  }
};

template <class T> struct Out_codec<Array_ref<T>> {
  static_assert(cxx::is_const<T>, "an Array_ref output points at the registers: use constant elements");
  static int fetch(vq_utcb_t const* u, unsigned& off, unsigned lim, long, Array_ref<T>* a) {
    unsigned long n;
    int r = get_count<T>(u, off, lim, n);
    if (r != Stored)
      return r;
    a->data = reinterpret_cast<T*>(mr_bytes(u) + off);
    a->length = n;
    off += unsigned(n * sizeof(T));
    return Stored;
  }
};

// The whole reply: the label counts the elements.
template <class T> struct Out_codec<Ret_array<T>> {
  static int fetch(vq_utcb_t const* u, unsigned& off, unsigned lim, long label, Ret_array<T>* a) {
    unsigned long n = (unsigned long)label;
    if (n > lim / sizeof(T))
      return Malformed;
    a->data = reinterpret_cast<T const*>(u->mr);
    a->length = n;
    off = unsigned(n * sizeof(T));
    return Stored;
  }
};

template <class T> struct Out_codec<Vq::Cap<T>> {
  static_assert(cxx::always_false<T>, "receive a capability with Out<Vq::Cap<T>>, a selector value with As_value");
};
template <> struct Out_codec<Snd_fpage>;  // items are taken by Codec<Snd_fpage&> only

template <class T> struct Out_codec<As_value<Vq::Cap<T>>> {
  static int fetch(vq_utcb_t const* u, unsigned& off, unsigned lim, long, As_value<Vq::Cap<T>> const* a) {
    vq_umword_t w;
    int r = get_value(u, off, lim, &w);
    if (r == Stored)
      *a->p = Vq::Cap<T>(w);
    return r;
  }
};

// ---------------------------------------------------------------- parameter kinds

template <class P> struct Codec_none {
  static constexpr bool cap_ok(P&) { return true; }
  static bool put(vq_utcb_t*, unsigned&, P&) { return true; }
  static bool put_item(vq_utcb_t*, unsigned, unsigned&, P&) { return true; }
  static void put_br(vq_utcb_t*, unsigned&, P&) {}
  static bool get(vq_utcb_t const*, unsigned&, unsigned, long, P&) { return true; }
  static bool get_item(vq_utcb_t const*, unsigned, unsigned, unsigned&, P&) { return true; }
};

// Plain input value.
template <class P> struct Codec : Codec_none<P> {
  static bool put(vq_utcb_t* u, unsigned& off, P& v) { return put_value(u, off, v); }
};
template <class T> struct Codec<T const&> : Codec_none<T const&> {
  static bool put(vq_utcb_t* u, unsigned& off, T const& v) { return put_value(u, off, v); }
};

// Required outputs.
template <class T> struct Codec<T&> : Codec_none<T&> {
  static bool get(vq_utcb_t const* u, unsigned& off, unsigned lim, long label, T& r) {
    return Out_codec<T>::fetch(u, off, lim, label, &r) == Stored;
  }
};
template <class T> struct Codec<T*> : Codec_none<T*> {
  static bool get(vq_utcb_t const* u, unsigned& off, unsigned lim, long label, T* p) {
    return Out_codec<T>::fetch(u, off, lim, label, p) == Stored;
  }
};
template <class T> struct Codec<T const*> : Codec_none<T const*> {
  static_assert(cxx::always_false<T>, "pass an input by value or const reference, an address as a plain word");
};

template <class T> struct Codec<In_out<T*>> : Codec_none<In_out<T*>> {
  static bool put(vq_utcb_t* u, unsigned& off, In_out<T*>& v) { return put_value(u, off, *v.p); }
  static bool get(vq_utcb_t const* u, unsigned& off, unsigned lim, long, In_out<T*>& v) {
    return get_value(u, off, lim, v.p) == Stored;
  }
};

// Optional input value: no space at all when absent.
template <class T> struct Codec<Opt<T>> : Codec_none<Opt<T>> {
  static bool put(vq_utcb_t* u, unsigned& off, Opt<T>& v) { return !v.present || put_value(u, off, v.value); }
};
// Optional outputs: a missing one is skipped, a malformed one is still an error.
template <class T> struct Codec<Opt<T&>> : Codec_none<Opt<T&>> {
  static bool get(vq_utcb_t const* u, unsigned& off, unsigned lim, long label, Opt<T&>& v) {
    return Out_codec<T>::fetch(u, off, lim, label, v.p) != Malformed;
  }
};
template <class T> struct Codec<Opt<T*>> : Codec_none<Opt<T*>> {
  static bool get(vq_utcb_t const* u, unsigned& off, unsigned lim, long label, Opt<T*>& v) {
    return Out_codec<T>::fetch(u, off, lim, label, v.p) != Malformed;
  }
};

// Input arrays.
template <class T> struct Codec<Array<T>> : Codec_none<Array<T>> {
  static bool put(vq_utcb_t* u, unsigned& off, Array<T>& a) { return put_array(u, off, a.data, a.length); }
};
template <class T> struct Codec<Array_ref<T>> : Codec_none<Array_ref<T>> {
  static bool put(vq_utcb_t* u, unsigned& off, Array_ref<T>& a) { return put_array(u, off, a.data, a.length); }
};
template <class T> struct Codec<Ret_array<T>> : Codec_none<Ret_array<T>> {
  static_assert(cxx::always_false<T>, "Ret_array is an output: pass it by reference");
};

// Selector outputs as plain words.
template <class T> struct Codec<As_value<Vq::Cap<T>>> : Codec_none<As_value<Vq::Cap<T>>> {
  static bool get(vq_utcb_t const* u, unsigned& off, unsigned lim, long label, As_value<Vq::Cap<T>>& v) {
    return Out_codec<As_value<Vq::Cap<T>>>::fetch(u, off, lim, label, &v) == Stored;
  }
};
template <class T> struct Codec<Opt<As_value<Vq::Cap<T>>>> : Codec_none<Opt<As_value<Vq::Cap<T>>>> {
  static bool get(vq_utcb_t const* u, unsigned& off, unsigned lim, long label, Opt<As_value<Vq::Cap<T>>>& v) {
    return Out_codec<As_value<Vq::Cap<T>>>::fetch(u, off, lim, label, &v.v) != Malformed;
  }
};

// Typed send items, behind all untyped words; each needs 16 bytes below 0x1f8.
inline bool put_cap_item(vq_utcb_t* u, unsigned w, unsigned& n, vq_umword_t w0, vq_umword_t w1) {
  unsigned at = w * 8 + n * Item_bytes;
  if (at + Item_bytes > Mr_bytes)
    return false;
  u->mr[at / 8] = w0;
  u->mr[at / 8 + 1] = w1;
  ++n;
  return true;
}

template <class T> struct Codec<Cap<T>> : Codec_none<Cap<T>> {
  static constexpr bool cap_ok(Cap<T>& c) { return c.is_valid(); }
  static bool put_item(vq_utcb_t* u, unsigned w, unsigned& n, Cap<T>& c) {
    return put_cap_item(u, w, n, c.item_word0(), c.item_word1());
  }
};
template <class T> struct Codec<Opt<Cap<T>>> : Codec_none<Opt<Cap<T>>> {
  static bool put_item(vq_utcb_t* u, unsigned w, unsigned& n, Opt<Cap<T>>& c) {
    return !c.cap.is_valid() || put_cap_item(u, w, n, c.cap.item_word0(), c.cap.item_word1());
  }
};

// Receive buffers, in parameter order from br0; the caller ends the list with a zero word.
template <class T> struct Codec<Out<Vq::Cap<T>>> : Codec_none<Out<Vq::Cap<T>>> {
  static void put_br(vq_utcb_t* u, unsigned& b, Out<Vq::Cap<T>>& o) {
    u->br[b++] = (o.slot.cap() & ~vq_umword_t{VQ_CAP_OPMASK}) | VQ_RCV_ITEM_CAP;
  }
};
template <> struct Codec<Small_buf> : Codec_none<Small_buf> {
  static void put_br(vq_utcb_t* u, unsigned& b, Small_buf& s) { u->br[b++] = s.word; }
};
template <> struct Codec<Rcv_fpage> : Codec_none<Rcv_fpage> {
  static void put_br(vq_utcb_t* u, unsigned& b, Rcv_fpage& r) {
    u->br[b] = r.word0;
    u->br[b + 1] = r.fpage;
    if (r.word0 & VQ_RCV_ITEM_MEM_OTHER_TASK) {
      u->br[b + 2] = r.task;
      b += 3;
    } else {
      b += 2;
    }
  }
};

// Received items: the reply's items sit right behind its `w` untyped words.
template <> struct Codec<Snd_fpage&> : Codec_none<Snd_fpage&> {
  static bool get_item(vq_utcb_t const* u, unsigned w, unsigned items, unsigned& i, Snd_fpage& f) {
    if (i >= items)
      return false;
    f.word0 = u->mr[w + 2 * i];
    f.word1 = u->mr[w + 2 * i + 1];
    ++i;
    return true;
  }
};
template <> struct Codec<Snd_fpage>;  // an output: pass it by reference

}  // namespace Vq::Ipc::Msg
