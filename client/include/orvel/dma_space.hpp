// DMA-space client (protocol 0x4008): device address spaces.
#pragma once
#include <orvel/dataspace.hpp>
#include <vq/sys/cap.hpp>
#include <vq/sys/proto/dma_space.hpp>

namespace Orvel {

class Dma_space : public Vq::Cap<Dma_space> {
public:
  using Cap::Cap;
  constexpr Dma_space(Vq::Cap<Dma_space> c) : Cap(c) {}

  // *size bytes of src from offset; *size becomes what was mapped, *dma_addr where.
  long map(Vq::Ipc::Cap<Dataspace> src, unsigned long offset, unsigned long* size, unsigned long attrs,
           unsigned dir, unsigned long* dma_addr) const noexcept;
  long unmap(unsigned long dma_addr, unsigned long size, unsigned long attrs, unsigned dir) const noexcept;
  // The task is sent only when valid.
  long associate(Vq::Ipc::Cap<Vq::Task> task, unsigned long attrs) const noexcept;
  long associate(unsigned long attrs) const noexcept;
  long disassociate() const noexcept;
};

}  // namespace Orvel
