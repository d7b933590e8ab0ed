// Dataspace client (protocol 0x4000): memory that a server maps on request.
#pragma once
#include <vq/sys/cap.hpp>
#include <vq/sys/proto/dataspace.hpp>

namespace Orvel {

class Dataspace : public Vq::Cap<Dataspace> {
public:
  using Cap::Cap;
  constexpr Dataspace(Vq::Cap<Dataspace> c) : Cap(c) {}

  using Stats = Proto::Dataspace::Stats;

  // Map flags: rights in bits 0-3; bits 4-7 go to the server as they are.
  struct F {
    enum Map_flags : unsigned long { X = 1, W = 2, R = 4, RW = 6, RX = 5, RWX = 7, Rights_mask = 0xf };
  };

  enum : unsigned { Min_order = 12, Max_order = 30 };

  // One block of 2^*order bytes around local_addr. On success *order is the order the
  // server actually mapped. An invalid dst maps into the calling task.
  long __map(unsigned long offset, unsigned char* order, unsigned long flags, unsigned long local_addr,
             Vq::Cap<Vq::Task> dst = Vq::Cap<Vq::Task>()) const noexcept;
  // The largest naturally aligned block around local_addr inside [min_addr, max_addr).
  long map(unsigned long offset, unsigned long flags, unsigned long local_addr, unsigned long min_addr,
           unsigned long max_addr, Vq::Cap<Vq::Task> dst = Vq::Cap<Vq::Task>()) const noexcept;
  // All of [min_addr, max_addr) in as few blocks as alignment allows; the offset advances
  // with the address. Stops at the first failure; blocks mapped before stay.
  long map_region(unsigned long offset, unsigned long flags, unsigned long min_addr, unsigned long max_addr,
                  Vq::Cap<Vq::Task> dst = Vq::Cap<Vq::Task>()) const noexcept;

  long clear(unsigned long offset, unsigned long size) const noexcept;
  long allocate(unsigned long offset, unsigned long size) const noexcept;
  long copy_in(unsigned long dst_offset, Vq::Ipc::Cap<Dataspace> src, unsigned long src_offset,
               unsigned long size) const noexcept;
  long info(Stats* stats) const noexcept;
  long map_info(unsigned long* start, unsigned long* end) const noexcept;
  // 0 on any failure.
  unsigned long size() const noexcept;
  unsigned long flags() const noexcept;
};

}  // namespace Orvel
