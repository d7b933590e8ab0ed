// DMA-space client: mappings of dataspaces into a device's address space.
#include <orvel/dma_space.hpp>

namespace Orvel {

namespace Dma = Proto::Dma_space;
namespace Ipc = Vq::Ipc;

// dma_addr is dereferenced here, so it must not be null; size goes on as a pointer.
long Dma_space::map(Ipc::Cap<Dataspace> src, unsigned long offset, unsigned long* size, unsigned long attrs,
                    unsigned dir, unsigned long* dma_addr) const noexcept {
  return Dma::map::call(*this, src, offset, size, attrs, dir, *dma_addr, vq_utcb_wrap());
}

long Dma_space::unmap(unsigned long dma_addr, unsigned long size, unsigned long attrs, unsigned dir) const noexcept {
  return Dma::unmap::call(*this, dma_addr, size, attrs, dir, vq_utcb_wrap());
}

// The message takes attrs before the task, the reverse of this parameter list.
long Dma_space::associate(Ipc::Cap<Vq::Task> task, unsigned long attrs) const noexcept {
  return Dma::associate::call(*this, attrs, task, vq_utcb_wrap());
}

// Sends an empty capability in the task's place, so both forms of associate use the same message
// and differ only in that item.
long Dma_space::associate(unsigned long attrs) const noexcept {
  return Dma::associate::call(*this, attrs, {}, vq_utcb_wrap());
}

long Dma_space::disassociate() const noexcept { return Dma::disassociate::call(*this, vq_utcb_wrap()); }

}  // namespace Orvel
