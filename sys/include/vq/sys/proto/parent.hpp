// Parent protocol (0x4002): signal 0 with the exit status announces the program's end.
#pragma once
#include <vq/sys/proto/common.hpp>

namespace Orvel::Proto::Parent {

using P = Ipc::Protocol<VQ_PROTO_PARENT>;

using signal = P::Rpc<0, long(vq_umword_t sig, vq_umword_t value)>;

}  // namespace Orvel::Proto::Parent
