// Remote procedure calls declared by their signature.
//
//   using info = Vq::Ipc::Rpc<VQ_PROTO_DATASPACE, 2, Vq::Ipc::Call, long(Stats& stats)>;
//   long r = info::call(ds, stats, vq_utcb_wrap());
//
// call(server, parameters..., utcb) builds the request in the caller's message registers
// (operation code, then the parameters in declaration order, each at the next offset aligned
// to it; items behind the words; receive buffers from br0), calls the server with timeout
// never and decodes the reply (outputs in declaration order from reply offset 0, then items).
//
// Results: the reply's label; a negative label as it came; -(2000 + e) for IPC error e;
// -1001 reply too short or malformed, -1002 request too long, -1003 a required capability is
// invalid (the last two without calling). A stub returning int narrows that result; one
// returning vq_msgtag_t hands back the reply tag itself (see Result below).
//
// Rpc<...>::call is one shared out-of-line copy per program; Rpc<...>::inline_call (or
// Rpc_inline<...>::call) expands the same encoding at the call site, for hot paths.
#pragma once
#include <vq/sys/ipc/codec.hpp>
#include <vq/sys/msgtag.h>
#include <vq/sys/syscall.h>

namespace Vq::Ipc::Msg {

template <class R> struct Result;

template <> struct Result<long> {
  static long failed(long e) { return e; }
  static long ipc_failed(vq_msgtag_t, vq_utcb_t const* u) { return -(2000 + long(u->error & VQ_UTCB_ERROR_MASK)); }
  static long refused(vq_msgtag_t, long label) { return label; }
  static long done(vq_msgtag_t, long label) { return label; }
};

template <> struct Result<int> {
  static int failed(long e) { return int(e); }
  static int ipc_failed(vq_msgtag_t t, vq_utcb_t const* u) { return int(Result<long>::ipc_failed(t, u)); }
  static int refused(vq_msgtag_t, long label) { return int(label); }
  static int done(vq_msgtag_t, long label) { return int(label); }
};

// The tag itself: unchanged after an IPC failure or success, reduced to its label bits for a
// refusal, and a bare label for the marshalling errors.
template <> struct Result<vq_msgtag_t> {
  static vq_msgtag_t failed(long e) { return vq_msgtag(e, 0, 0, 0); }
  static vq_msgtag_t ipc_failed(vq_msgtag_t t, vq_utcb_t const*) { return t; }
  static vq_msgtag_t refused(vq_msgtag_t t, long) {
    t.raw &= ~vq_mword_t{0xffff};
    return t;
  }
  static vq_msgtag_t done(vq_msgtag_t t, long) { return t; }
};

template <long Label, long Op, class Kind, class Sig> struct Rpc_inline_call;

template <long Label, long Op, class Kind, class R, class... A> struct Rpc_inline_call<Label, Op, Kind, R(A...)> {
  static_assert(cxx::is_same<Kind, Call_t<Kind::rights>>, "the kind of an operation is Call or Call_t<rights>");
  static constexpr long label = Label;
  static constexpr long opcode = Op;
  using kind = Kind;
  // Runtime protocols carry a 32-bit operation code, kernel protocols a whole word.
  static constexpr unsigned op_bytes = Op == No_opcode ? 0u : Label >= 0x4000 ? 4u : 8u;

  __attribute__((always_inline)) static inline R call(Vq::Cap<void> srv, A... a, vq_utcb_t* u) {
    using Res = Result<R>;
    if (!(Codec<A>::cap_ok(a) && ...))
      return Res::failed(-1003);

    unsigned off = op_bytes;
    if constexpr (Op != No_opcode)
      u->mr[0] = op_bytes == 4 ? vq_umword_t(vq_uint32_t(Op)) : vq_umword_t(Op);
    if (!(Codec<A>::put(u, off, a) && ...))
      return Res::failed(-1002);
    unsigned w = (off + 7) / 8;
    if (w == 0)
      w = 1;
    unsigned n = 0;
    if (!(Codec<A>::put_item(u, w, n, a) && ...))
      return Res::failed(-1002);
    u->bdr = 0;
    unsigned b = 0;
    (Codec<A>::put_br(u, b, a), ...);
    u->br[b] = 0;

    vq_msgtag_t t;
    t.raw = vq_mword_t(__vq_sys_syscall(vq_umword_t(vq_msgtag(Label, w, n, 0).raw), 0,
                                        (srv.cap() & ~vq_umword_t{VQ_CAP_OPMASK}) | VQ_SYSCALL_CALL, 0));
    if (t.raw & VQ_MSGTAG_ERROR)
      return Res::ipc_failed(t, u);
    long l = vq_msgtag_label(t);
    if (l < 0)
      return Res::refused(t, l);

    unsigned rw = vq_msgtag_words(t), ri = vq_msgtag_items(t);
    [[maybe_unused]] unsigned roff = 0;
    if (!(Codec<A>::get(u, roff, rw * 8, l, a) && ...))
      return Res::failed(-1001);
    // Words and items together must lie inside the message registers: the items sit behind
    // the words, and past mr[62] lie the buffer registers.
    if (rw * 8 + ri * Item_bytes > Mr_bytes)
      return Res::failed(-1001);
    [[maybe_unused]] unsigned i = 0;
    if (!(Codec<A>::get_item(u, rw, ri, i, a) && ...))
      return Res::failed(-1001);
    return Res::done(t, l);
  }
};

template <long Label, long Op, class Kind, class Sig> struct Rpc_call;

template <long Label, long Op, class Kind, class R, class... A>
struct Rpc_call<Label, Op, Kind, R(A...)> : Rpc_inline_call<Label, Op, Kind, R(A...)> {
  using Inline = Rpc_inline_call<Label, Op, Kind, R(A...)>;
  // Hidden: each program and library binds its own copy.
  __attribute__((noinline, visibility("hidden"))) static R call(Vq::Cap<void> srv, A... a, vq_utcb_t* u) {
    return Inline::call(srv, a..., u);
  }
  __attribute__((always_inline)) static inline R inline_call(Vq::Cap<void> srv, A... a, vq_utcb_t* u) {
    return Inline::call(srv, a..., u);
  }
};

}  // namespace Vq::Ipc::Msg

namespace Vq::Ipc {

template <long Label, long Op, class Kind, class Sig> using Rpc = Msg::Rpc_call<Label, Op, Kind, Sig>;
template <long Label, long Op, class Kind, class Sig> using Rpc_inline = Msg::Rpc_inline_call<Label, Op, Kind, Sig>;

// Shorthand for the operations of one protocol: Protocol<0x4000>::Rpc<2, long(Stats&)>.
template <long Label, class Kind = Call> struct Protocol {
  static constexpr long label = Label;
  template <long Op, class Sig> using Rpc = Msg::Rpc_call<Label, Op, Kind, Sig>;
};

}  // namespace Vq::Ipc
