// Region-manager client: attach with eager mapping, detach with the unmapping of the
// detached pages, and the loop over detach results.
#include <orvel/rm.hpp>
#include <vq/sys/kobj.h>

namespace Orvel {

namespace R = Proto::Rm;
namespace Ipc = Vq::Ipc;

namespace {

constexpr unsigned long Page = 0x1000;
constexpr unsigned long Last_page = ~(Page - 1);

// End of the pages [a, a + n) touches; a range that runs into the last page or wraps
// ends at the last page boundary.
unsigned long pages_end(unsigned long a, unsigned long n) {
  unsigned long e = a + n;
  if (e < a || e > Last_page)
    return Last_page;
  return (e + Page - 1) & Last_page;
}

// Unmap the pages of [start, start + size) from task in the largest blocks the address's
// alignment and the remaining length allow. The range is the server's word, so it is
// walked from a page boundary (an unaligned start would otherwise take one call per
// page), and it is cut to what the client gave up: the range it asked to detach, or with
// Detach_region the region that range touches, or nothing when the reported region lies
// elsewhere. At most two blocks per address bit. The kernel's answers do not matter.
void unmap_detached(Vq::Cap<Vq::Task> task, unsigned long start, unsigned long size, unsigned long addr,
                    unsigned long asked, unsigned flags, vq_utcb_t* u) {
  unsigned long s = start & Last_page, e = size ? pages_end(start, size) : s;
  unsigned long as = addr & Last_page, ae = pages_end(addr, asked ? asked : 1);
  if (flags & Rm::F::Detach_region) {
    if (e <= as || s >= ae)
      return;
  } else {
    s = s > as ? s : as;
    e = e < ae ? e : ae;
  }
  if (s >= e)
    return;
  unsigned long rest = e - s;
  unsigned long a = s;
  while (rest) {
    // The largest block that starts aligned at a and fits the rest: 2^k with k the smaller
    // of a's alignment and rest's top bit, a page at least and 2^62 at most.
    unsigned align = a ? unsigned(__builtin_ctzl(a)) : 63;
    unsigned fit = 63 - unsigned(__builtin_clzl(rest));
    unsigned k = align < fit ? align : fit;
    k = k < 12 ? 12 : k > 62 ? 62 : k;
    vq_task_unmap(task.cap(), vq_mem_fpage(a, k, VQ_FPAGE_RWX), VQ_UNMAP_REVOKE, u);
    a += 1ul << k;
    rest -= 1ul << k;
  }
}

}  // namespace

long Rm::attach(unsigned long* start, unsigned long size, unsigned flags, Ipc::Cap<Dataspace> mem,
                unsigned long offset, unsigned char align, Vq::Cap<Vq::Task> task) const noexcept {
  if (!(flags & F::Rights_mask) || (flags & F::Reserved))
    mem = Ipc::Cap<Dataspace>::from_value(VQ_INVALID_CAP);
  vq_umword_t client_sel = mem.value() & ~vq_umword_t{VQ_CAP_OPMASK};
  long r = R::attach::inline_call(*this, start, size, flags, offset, align, client_sel, mem, vq_utcb_wrap());
  if (r < 0)
    return r;
  if ((flags & (F::Eager_map | F::No_eager_map)) == F::Eager_map)
    return Dataspace(client_sel).map_region(offset, flags & F::Map_flags_mask, *start, *start + size, task);
  return r;
}

int Rm::detach(unsigned long addr, unsigned long size, Vq::Cap<Dataspace>* mem, Vq::Cap<Vq::Task> task,
               unsigned flags) const noexcept {
  vq_utcb_t* u = vq_utcb_wrap();
  vq_umword_t start = 0, rsize = 0;
  Vq::Cap<Dataspace> ds;  // invalid unless the reply names one
  int r = int(R::detach::inline_call(*this, addr, size, flags, start, rsize, ds, u));
  if (r < 0)
    return r;
  if (mem)
    *mem = ds;
  if (task.is_valid())
    unmap_detached(task, start, rsize, addr, size, flags, u);
  return r;
}

int Rm::detach_and_settle(unsigned long addr, unsigned long size, unsigned flags, Vq::Cap<Vq::Task> task,
                          Cap_allocator* ca) const noexcept {
  for (;;) {
    Vq::Cap<Dataspace> ds;
    int r = detach(addr, size, &ds, task, flags);
    if (r < 0)
      return r;
    switch (r & Detach_result_mask) {
    case Detached_ds:
      if (ds.is_valid())
        ca->release(ds);
      break;
    case Split_ds:
      if (ds.is_valid())
        ca->take(ds);
      return r;
    default:
      break;
    }
    if (!(r & Detach_again))
      return r;
  }
}

long Rm::reserve_area(unsigned long* start, unsigned long size, unsigned flags, unsigned char align) const noexcept {
  return R::reserve_area::inline_call(*this, start, size, flags, align, vq_utcb_wrap());
}

long Rm::free_area(unsigned long addr) const noexcept {
  return R::free_area::inline_call(*this, addr, vq_utcb_wrap());
}

long Rm::find(unsigned long* addr, unsigned long* size, unsigned long* offset, unsigned* flags,
              Vq::Cap<Dataspace>* mem) const noexcept {
  vq_uint32_t f = 0;
  Vq::Cap<Dataspace> ds;
  long r = R::find::inline_call(*this, addr, size, f, *offset, ds, vq_utcb_wrap());
  *flags = f;
  *mem = ds;
  return r;
}

long Rm::get_regions(unsigned long start, Range const** ranges) const noexcept {
  Ipc::Ret_array<Range> a;
  long r = R::get_regions::inline_call(*this, start, a, vq_utcb_wrap());
  *ranges = a.data;
  return r;
}

long Rm::get_areas(unsigned long start, Range const** ranges) const noexcept {
  Ipc::Ret_array<Range> a;
  long r = R::get_areas::inline_call(*this, start, a, vq_utcb_wrap());
  *ranges = a.data;
  return r;
}

}  // namespace Orvel
