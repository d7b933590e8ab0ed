// Region-manager protocol (0x4005): regions and areas of an address space.
#pragma once
#include <vq/sys/proto/common.hpp>

namespace Orvel::Proto::Rm {

using P = Ipc::Protocol<VQ_PROTO_RM>;

// Returned by get_regions and get_areas (Orvel::Rm::Range).
struct Range {
  vq_umword_t start;
  vq_umword_t end;
};
VQ_SIZE_IS(Range, 16);

// The client selector is present in every attach the runtime sends; the dataspace goes as an
// item only when valid.
using attach = P::Rpc<0, long(Ipc::In_out<vq_umword_t*> start, vq_umword_t size, vq_uint32_t flags, vq_umword_t offset,
                              vq_uint8_t align, Ipc::Opt<vq_umword_t> client_sel,
                              Ipc::Opt<Ipc::Cap<Orvel::Dataspace>> mem)>;
// The dataspace selector of the detached region is optional in the reply.
using detach = P::Rpc<1, long(vq_umword_t addr, vq_umword_t size, vq_uint32_t flags, vq_umword_t& start,
                              vq_umword_t& rsize, Ipc::Opt<Ipc::As_value<Vq::Cap<Orvel::Dataspace>>> mem)>;
using find = P::Rpc<2, long(Ipc::In_out<vq_umword_t*> addr, Ipc::In_out<vq_umword_t*> size, vq_uint32_t& flags,
                            vq_umword_t& offset, Ipc::Opt<Ipc::As_value<Vq::Cap<Orvel::Dataspace>>> mem)>;
using reserve_area = P::Rpc<3, long(Ipc::In_out<vq_umword_t*> start, vq_umword_t size, vq_uint32_t flags,
                                    vq_uint8_t align)>;
using free_area = P::Rpc<4, long(vq_umword_t addr)>;
// The label counts the ranges; they lie in the message registers.
using get_regions = P::Rpc<5, long(vq_umword_t start, Ipc::Ret_array<Range>& ranges)>;
using get_areas = P::Rpc<6, long(vq_umword_t start, Ipc::Ret_array<Range>& ranges)>;

}  // namespace Orvel::Proto::Rm
