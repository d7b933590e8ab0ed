// Signal-service protocol (0x400a): signal actions, masks, alternate stacks and interval
// timers, held by the server. Threads are passed with the rights the server needs (4: read).
#pragma once
#include <vq/sys/proto/common.hpp>

namespace Orvel::Proto::Itas {

using P = Ipc::Protocol<VQ_PROTO_ITAS>;

// Records in the order of the message words.
struct Action {
  vq_umword_t handler;
  vq_umword_t flags;
  vq_umword_t restorer;
  vq_umword_t mask;  // first 64 bits
};
VQ_SIZE_IS(Action, 32);

struct Stack {
  vq_umword_t sp;
  vq_mword_t flags;
  vq_umword_t size;
};
VQ_SIZE_IS(Stack, 24);

struct Timer {
  vq_umword_t interval_sec, interval_usec;
  vq_umword_t value_sec, value_usec;
};
VQ_SIZE_IS(Timer, 32);

using register_thread = P::Rpc<0, long(vq_umword_t utcb, Ipc::Cap<Vq::Thread> creator, Ipc::Cap<Vq::Thread> thread)>;
using unregister_thread = P::Rpc<1, long(Ipc::Cap<Vq::Thread> thread)>;
using sigaction = P::Rpc<2, long(vq_uint32_t sig, Action const& act, Action& old)>;
using sigaltstack = P::Rpc<3, int(Ipc::Cap<Vq::Thread> thread, Stack const& ss, Stack& old)>;
using sigprocmask = P::Rpc<4, long(vq_uint32_t how, vq_umword_t set, Ipc::Cap<Vq::Thread> thread, vq_umword_t& old)>;
using sigpending = P::Rpc<5, long(Ipc::Cap<Vq::Thread> thread, vq_umword_t& set)>;
using setitimer = P::Rpc<6, long(vq_uint32_t which, Timer const& value, Timer& old)>;
using getitimer = P::Rpc<7, long(vq_uint32_t which, Timer& value)>;

}  // namespace Orvel::Proto::Itas
