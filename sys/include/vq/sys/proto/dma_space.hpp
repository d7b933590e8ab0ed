// DMA-space protocol (0x4008): device address spaces.
#pragma once
#include <vq/sys/proto/common.hpp>

namespace Orvel::Proto::Dma_space {

using P = Ipc::Protocol<VQ_PROTO_DMA_SPACE>;

using map = P::Rpc<0, long(Ipc::Cap<Orvel::Dataspace> src, vq_umword_t offset, Ipc::In_out<vq_umword_t*> size,
                           vq_umword_t attrs, vq_uint32_t dir, vq_umword_t& dma_addr)>;
using unmap = P::Rpc<1, long(vq_umword_t dma_addr, vq_umword_t size, vq_umword_t attrs, vq_uint32_t dir)>;
using associate = P::Rpc<2, long(vq_umword_t attrs, Ipc::Opt<Ipc::Cap<Vq::Task>> task)>;
using disassociate = P::Rpc<3, long()>;

}  // namespace Orvel::Proto::Dma_space
