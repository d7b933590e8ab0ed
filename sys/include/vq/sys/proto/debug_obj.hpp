// Debug objects (label -32768): the function number is the whole first word.
#pragma once
#include <vq/sys/proto/common.hpp>

namespace Orvel::Proto::Debug_obj {

using debug = Ipc::Rpc<VQ_PROTO_DEBUG, Ipc::No_opcode, Ipc::Call, long(vq_umword_t function)>;

enum : vq_umword_t { Show_lists = 0 };  // asked of a region manager: print its lists

}  // namespace Orvel::Proto::Debug_obj
