// Dataspace protocol (0x4000): a body of memory mapped on request.
#pragma once
#include <vq/sys/proto/common.hpp>

namespace Orvel::Proto::Dataspace {

using P = Ipc::Protocol<VQ_PROTO_DATASPACE>;

// Reply of info (Orvel::Dataspace::Stats).
struct Stats {
  vq_umword_t size;   // bytes
  vq_umword_t flags;  // rights and attributes as the server reports them
};
VQ_SIZE_IS(Stats, 16);

// One block: the window says where and how large, the hot spot which part of it; the item
// reports the order actually mapped.
using map = P::Rpc<0, long(vq_umword_t offset, vq_umword_t hot_spot, vq_umword_t flags, Ipc::Rcv_fpage window,
                           Ipc::Snd_fpage& mapped)>;
using clear = P::Rpc<1, long(vq_umword_t offset, vq_umword_t size)>;
// A short reply leaves the whole record untouched.
using info = P::Rpc<2, long(Stats& stats)>;
using copy_in = P::Rpc<3, long(vq_umword_t dst_offset, Ipc::Cap<Orvel::Dataspace> src, vq_umword_t src_offset,
                               vq_umword_t size)>;
using allocate = P::Rpc<4, long(vq_umword_t offset, vq_umword_t size)>;
using map_info = P::Rpc<5, long(vq_umword_t& start, vq_umword_t& end)>;

}  // namespace Orvel::Proto::Dataspace
