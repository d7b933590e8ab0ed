// Inhibitor protocol (0x4007): locks that keep a system from suspending.
#pragma once
#include <vq/sys/proto/common.hpp>

namespace Orvel::Proto::Inhibitor {

using P = Ipc::Protocol<VQ_PROTO_INHIBITOR>;

// The reason travels with its terminator; at most 480 bytes fit.
using acquire = P::Rpc<0, long(vq_umword_t id, Ipc::Array<char const> reason)>;
using release = P::Rpc<1, long(vq_umword_t id)>;
// id goes in and comes back as the next lock's id; name gets at most its length in bytes.
using next_lock_info = P::Rpc<2, long(Ipc::In_out<vq_umword_t*> id, Ipc::Array<char>& name)>;

}  // namespace Orvel::Proto::Inhibitor
