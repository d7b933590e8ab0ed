// Dataspace client: covering address ranges with as few, as large blocks as alignment allows.
#include <orvel/dataspace.hpp>

namespace Orvel {

namespace Ds = Proto::Dataspace;
namespace Ipc = Vq::Ipc;

namespace {
constexpr unsigned long Page = 1ul << Dataspace::Min_order;
constexpr unsigned long page_down(unsigned long a) { return a & ~(Page - 1); }
// Leaves a page-aligned address as it is; an address inside the topmost page wraps to 0.
constexpr unsigned long page_up(unsigned long a) { return (a + Page - 1) & ~(Page - 1); }
constexpr unsigned long block(unsigned k) { return 1ul << k; }
constexpr unsigned long block_start(unsigned long a, unsigned k) { return a & ~(block(k) - 1); }
}  // namespace

long Dataspace::__map(unsigned long offset, unsigned char* order, unsigned long flags, unsigned long local_addr,
                      Vq::Cap<Vq::Task> dst) const noexcept {
  unsigned k = *order;
  // For local_addr 0x12345000 and order 16 the window starts at 0x12340000 and 0x5000 goes out as
  // the distance into it. page_down matters only for orders below 12, where the base must still be
  // a page start.
  unsigned long base = page_down(block_start(local_addr, k));
  Ipc::Snd_fpage mapped;
  long r = Ds::map::inline_call(*this, offset, local_addr - base, flags, Ipc::Rcv_fpage::mem(base, k, dst), mapped,
                                vq_utcb_wrap());
  // After an error the caller's order stays as it was passed.
  if (r >= 0)
    *order = (unsigned char)mapped.order();
  return r;
}

long Dataspace::map(unsigned long offset, unsigned long flags, unsigned long local_addr, unsigned long min_addr,
                    unsigned long max_addr, Vq::Cap<Vq::Task> dst) const noexcept {
  unsigned long a = page_down(local_addr);
  unsigned long lo = page_down(min_addr);
  // The last byte, not the end: when max_addr rounds up to 0 at the top of the address space, this
  // becomes the highest address and the comparison below still holds.
  unsigned long hi = page_up(max_addr) - 1;
  unsigned k = Min_order;
  // Grow the block around a while it stays in the range. With a 0x5000 and the range 0x4000 to
  // 0x8000, order 14 fits exactly and order 15 would start at 0, below lo.
  if (block_start(a, Min_order + 1) >= lo) {
    for (k = Min_order + 1;; ++k) {
      if (block_start(a, k) + (block(k) - 1) > hi) {
        --k;  // this block ends beyond the range: the one below fits
        break;
      }
      if (k == Max_order || block_start(a, k + 1) < lo)
        break;
    }
  }
  unsigned char order = (unsigned char)k;
  return __map(offset, &order, flags, a, dst);
}

long Dataspace::map_region(unsigned long offset, unsigned long flags, unsigned long min_addr, unsigned long max_addr,
                           Vq::Cap<Vq::Task> dst) const noexcept {
  unsigned long a = page_down(min_addr);
  unsigned long end = page_up(max_addr);
  if (a >= end)
    return 0;
  unsigned k = Min_order;
  for (;;) {
    // At this point a is aligned to block(k) and that block ends by end. From 0x3000 to 0x9000 the
    // orders are 12, 14, 12.
    while (k < Max_order && !(a & (block(k + 1) - 1)) && a + block(k + 1) <= end)
      ++k;
    // A copy, since __map overwrites it and k must keep the order asked for.
    unsigned char got = (unsigned char)k;
    long r = __map(offset, &got, flags, a, dst);
    if (r < 0)
      return r;
    // A server may map less than asked: go on from the end of what it did map. Orders
    // below a page are not blocks at all.
    if (got < k)
      k = got < unsigned(Min_order) ? unsigned(Min_order) : got;
    a += block(k);
    offset += block(k);
    // Must come before the shrinking below, which finds no fitting block once a has reached end.
    if (a >= end)
      return 0;
    while (a & (block(k) - 1))
      --k;
    // Stops at order 12 at the latest, because a and end are page-aligned and a is below end.
    while (a + block(k) > end)
      --k;
  }
}

long Dataspace::clear(unsigned long offset, unsigned long size) const noexcept {
  return Ds::clear::inline_call(*this, offset, size, vq_utcb_wrap());
}

long Dataspace::allocate(unsigned long offset, unsigned long size) const noexcept {
  return Ds::allocate::inline_call(*this, offset, size, vq_utcb_wrap());
}

long Dataspace::copy_in(unsigned long dst_offset, Ipc::Cap<Dataspace> src, unsigned long src_offset,
                        unsigned long size) const noexcept {
  return Ds::copy_in::inline_call(*this, dst_offset, src, src_offset, size, vq_utcb_wrap());
}

long Dataspace::info(Stats* stats) const noexcept {
  return Ds::info::inline_call(*this, *stats, vq_utcb_wrap());
}

long Dataspace::map_info(unsigned long* start, unsigned long* end) const noexcept {
  return Ds::map_info::inline_call(*this, *start, *end, vq_utcb_wrap());
}

unsigned long Dataspace::size() const noexcept {
  Stats s;
  // s is read only after info succeeded. A reported size of 0 looks the same as a failure; info
  // tells them apart.
  return info(&s) < 0 ? 0 : s.size;
}

unsigned long Dataspace::flags() const noexcept {
  Stats s;
  return info(&s) < 0 ? 0 : s.flags;
}

}  // namespace Orvel
