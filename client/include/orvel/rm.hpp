// Region-manager client (protocol 0x4005): regions and areas of the address space.
#pragma once
#include <orvel/cap_alloc.hpp>
#include <orvel/dataspace.hpp>
#include <vq/sys/cap.hpp>
#include <vq/sys/proto/rm.hpp>

namespace Orvel {

class Rm : public Vq::Cap<Rm> {
public:
  using Cap::Cap;
  constexpr Rm(Vq::Cap<Rm> c) : Cap(c) {}

  using Range = Proto::Rm::Range;

  struct F {
    enum Flags : unsigned {
      X = 1,
      W = 2,
      R = 4,
      RW = 6,
      RX = 5,
      RWX = 7,
      Rights_mask = 0xf,     // 0: the region has no dataspace
      Map_flags_mask = 0xff, // handed to the dataspace when mapping eagerly
      Reserved = 0x800,      // no dataspace is sent
      Search_addr = 0x20000, // the server chooses the start
      In_area = 0x40000,     // inside an area reserved before
      Eager_map = 0x80000,   // map at once after attaching ...
      No_eager_map = 0x100000,  // ... unless this says otherwise
    };
    enum Detach_flags : unsigned {
      Detach_region = 2,  // the whole first region the address lies in
    };
  };

  // What detach reports about the detached region's dataspace (bits 0-1), and bit 2.
  enum Detach_result : int {
    Detached_ds = 0,  // no longer attached: the caller drops its reference
    Kept_ds = 1,      // still attached elsewhere
    Split_ds = 2,     // split in two: attached twice now, the caller adds a reference
    Detach_result_mask = 3,
    Detach_again = 4,  // more regions in the range: detach again
  };

  // Attach `mem` (not sent for a region without rights or a reserved one); *start is the
  // region's start. With Eager_map (and not No_eager_map) the region is mapped into `task`
  // at once, and a failed mapping becomes the result while the region stays attached.
  long attach(unsigned long* start, unsigned long size, unsigned flags, Vq::Ipc::Cap<Dataspace> mem,
              unsigned long offset = 0, unsigned char align = 12,
              Vq::Cap<Vq::Task> task = Vq::Cap<Vq::Task>()) const noexcept;

  // The detach result or an error; *mem (when given) receives the region's dataspace, the
  // invalid selector when the server named none. With a valid task the detached pages are
  // unmapped from it.
  int detach(unsigned long addr, unsigned long size, Vq::Cap<Dataspace>* mem, Vq::Cap<Vq::Task> task,
             unsigned flags = 0) const noexcept;

  // Detach until the server reports no more regions, settling the caller's references to
  // the dataspaces through `ca`: kind 0 releases one (no unmapping), kind 2 takes one more
  // and ends the loop, kind 1 changes nothing. Returns the first error or the last result.
  int detach_and_settle(unsigned long addr, unsigned long size, unsigned flags, Vq::Cap<Vq::Task> task,
                        Cap_allocator* ca) const noexcept;

  long reserve_area(unsigned long* start, unsigned long size, unsigned flags = 0,
                    unsigned char align = 12) const noexcept;
  long free_area(unsigned long addr) const noexcept;
  // *flags and *mem are written whatever the result: *mem stays invalid when the reply
  // named no dataspace.
  long find(unsigned long* addr, unsigned long* size, unsigned long* offset, unsigned* flags,
            Vq::Cap<Dataspace>* mem) const noexcept;
  // The label counts the ranges; *ranges points into the message registers.
  long get_regions(unsigned long start, Range const** ranges) const noexcept;
  long get_areas(unsigned long start, Range const** ranges) const noexcept;
};

}  // namespace Orvel
