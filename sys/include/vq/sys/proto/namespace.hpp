// Namespace protocol (0x4001): names to capabilities, possibly across several servers.
#pragma once
#include <vq/sys/proto/common.hpp>

namespace Orvel::Proto::Namespace {

using P = Ipc::Protocol<VQ_PROTO_NAMESPACE>;
using P_rw = Ipc::Protocol<VQ_PROTO_NAMESPACE, Ipc::Call_t<1u>>;  // needs write rights at the server

enum : long {
  Partial = 0x20,  // query result bit: only a prefix was resolved, the item is a further namespace
};

// The item is a capability landing in the receive word's slot, or a local identifier. A reply
// with a remaining name sets `rest` pointing into the message registers, from where the next
// query sends it without a copy.
using query = P::Rpc<0, long(Ipc::Array_ref<char const> name, Ipc::Small_buf target, Ipc::Snd_fpage& item,
                             Ipc::Opt<vq_uint32_t&> flags, Ipc::Opt<Ipc::Array_ref<char const>&> rest)>;
using register_obj = P_rw::Rpc<1, long(vq_uint32_t flags, Ipc::Array<char const> name, Ipc::Opt<Ipc::Cap<void>> obj)>;
using unlink = P_rw::Rpc<3, long(Ipc::Array<char const> name)>;

}  // namespace Orvel::Proto::Namespace
