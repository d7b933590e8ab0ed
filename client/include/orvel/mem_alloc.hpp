// Memory allocator client: the kernel's factory protocol (label -15) asked for dataspaces.
#pragma once
#include <orvel/dataspace.hpp>
#include <vq/sys/cap.hpp>

namespace Orvel {

class Mem_alloc : public Vq::Cap<Mem_alloc> {
public:
  using Cap::Cap;
  constexpr Mem_alloc(Vq::Cap<Mem_alloc> c) : Cap(c) {}

  enum Alloc_flags : unsigned long {
    Fixed_paddr = 0x8,  // the memory must start at the given physical address
  };

  // A new dataspace of `size` bytes in slot `mem`; align is log2 (0: none). 0 or positive
  // on success; negative on failure, the slot staying the caller's.
  long alloc(long size, Vq::Cap<Dataspace> mem, unsigned long flags = 0, unsigned long align = 0,
             unsigned long paddr = 0) const noexcept;
};

}  // namespace Orvel
