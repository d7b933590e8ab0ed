// The memory-mapping manager: anonymous memory carved from shared pool dataspaces, file
// mappings over the file's own dataspace (shared) or a private copy of it, and the
// region-manager bookkeeping of unmapping and remapping.
//
// Capability counts: every region attached here holds one count of its dataspace in the
// active capability allocator; the pool holds one more for the VFS object while it is the
// current pool. Detaching settles the counts from the region manager's detach results.
#include <vq/orvel_vfs/mmap.h>

#include <orvel/cap_alloc.hpp>
#include <orvel/dataspace.hpp>
#include <orvel/mem_alloc.hpp>
#include <orvel/rm.hpp>
#include <orvel/util/assert.h>
#include <vq/orvel_vfs/builtin.h>
#include <vq/orvel_vfs/file.h>
#include <vq/sys/kobj.h>

namespace Orvel::Vfs::Mmap {

namespace {

using Ds_cap = Vq::Cap<Orvel::Dataspace>;
using Ds_item = Vq::Ipc::Cap<Orvel::Dataspace>;
using F = Orvel::Rm::F;

constexpr unsigned long Page = 4096;
constexpr unsigned long Pool_size = 0x10000000;      // 256 MiB
constexpr unsigned long Dedicated_min = 0x2000000;   // 32 MiB and up: a dataspace of its own
constexpr unsigned char Page_align = 12;
constexpr unsigned Pool_region = 0x200;              // region flag of carved memory
constexpr unsigned Cap_ro = 4, Cap_rw = 5;           // rights of the capability handed to attach
constexpr unsigned Detach_unmap = 1;                 // detach flags of munmap
constexpr unsigned Detach_move = 5;                  // detach flags of a remap's move
constexpr unsigned Grow_flags = F::In_area | Pool_region | F::RWX;
constexpr unsigned Placement = F::Search_addr | F::In_area | F::Eager_map | F::No_eager_map;
constexpr int Last_fd = 49;
constexpr unsigned long Max_ranges = 31;             // ranges in one region-list answer

Vq::Cap<Vq::Task> const own_task{VQ_BASE_TASK_CAP};

constexpr unsigned long page_up(unsigned long v) { return (v + Page - 1) & ~(Page - 1); }
constexpr bool page_aligned(unsigned long v) { return !(v & (Page - 1)); }

Orvel::Rm rm_of(Context const &ctx) { return Orvel::Rm(Vq::Cap<Orvel::Rm>(ctx.env->rm)); }
Orvel::Cap_allocator *cap_alloc() { return __rtld_orvel_virt_cap_alloc; }

// A dataspace with the offset a mapping starts at; with an owner it holds one count of the
// capability in that allocator, which drop() gives back.
struct Backing
{
  Ds_cap ds;
  unsigned long offset = 0;
  Orvel::Cap_allocator *owner = nullptr;

  void drop()
  {
    if (owner)
      owner->release(ds, own_task.cap(), VQ_UNMAP_REVOKE);
    owner = nullptr;
  }
};

// A fresh dataspace of `size` bytes into a slot of the active allocator, which then holds
// the slot's one count.
long new_dataspace(Context const &ctx, unsigned long size, Ds_cap *out)
{
  Orvel::Cap_allocator *ca = cap_alloc();
  Ds_cap ds = ca->alloc<Orvel::Dataspace>();
  if (!ds.is_valid())
    return -Enomem;
  long r = Orvel::Mem_alloc(Vq::Cap<Orvel::Mem_alloc>(ctx.env->mem_alloc)).alloc(long(size), ds, 0, 0);
  if (r < 0)
  {
    ca->free(ds);
    return r;
  }
  *out = ds;
  return 0;
}

// `size` bytes of anonymous memory: a dedicated dataspace for large requests, else the
// next range of the current pool (a new pool when it is full). Pool space is never reused.
long carve(Context const &ctx, unsigned long size, Backing *out)
{
  if (size >= Dedicated_min)
  {
    Ds_cap ds;
    long r = new_dataspace(ctx, size, &ds);
    if (r < 0)
      return r;
    Backing b{ds, 0, cap_alloc()};
    if (*ctx.eager && (r = Orvel::Dataspace(ds).allocate(0, size)) < 0)
    {
      b.drop();
      return r;
    }
    *out = b;
    return 0;
  }

  Pool &p = *ctx.pool;
  if (!Ds_cap(p.cap).is_valid() || p.used + size >= Pool_size)
  {
    Ds_cap ds;
    long r = new_dataspace(ctx, Pool_size, &ds);
    if (r < 0)
      return r;
    // The old pool lives on as long as mappings hold counts of it.
    if (Ds_cap(p.cap).is_valid() && p.owner)
      p.owner->release(Ds_cap(p.cap), own_task.cap(), VQ_UNMAP_REVOKE);
    p.cap = ds.cap();
    p.owner = cap_alloc();
    p.used = 0;
  }
  if (*ctx.eager)
  {
    long r = Orvel::Dataspace(Ds_cap(p.cap)).allocate(p.used, size);
    if (r < 0)
      return r;
  }
  p.owner->take(Ds_cap(p.cap));
  *out = Backing{Ds_cap(p.cap), p.used, p.owner};
  p.used += size;
  return 0;
}

enum : int { Access_mode = 3, Write_only = 1, Read_write = 2 };  // O_ACCMODE, O_WRONLY, O_RDWR

// The dataspace behind descriptor fd, when it covers `size` bytes from `offset` once
// rounded up to a page. A shared writable mapping also needs the dataspace to be writable
// (-EACCES otherwise: the first write would fault). *file keeps the file alive while its
// dataspace is in use.
int file_dataspace(Context const &ctx, int fd, long page_offset, unsigned long size, bool shared_write,
                   cxx::Ref_ptr<File> *file, Ds_cap *ds, unsigned long *offset)
{
  if (fd < 0 || fd > Last_fd)
    return -Ebadf;
  *file = ctx.file_at(ctx.vfs, fd);
  if (!*file)
    return -Ebadf;
  // A file that keeps status flags tells how it was opened: every mapping reads the file,
  // and a shared writable one writes it.
  if (!is_be_default(file->get(), &Generic_file::get_status_flags))
  {
    int const access = (*file)->get_status_flags() & Access_mode;
    if (access == Write_only || (shared_write && access != Read_write))
      return -Eacces;
  }
  Ds_cap c((*file)->backing_ds());
  if (!c.is_valid())
    return -Einval;
  if (page_offset < 0 || (unsigned long)page_offset > (~0ul >> 12))
    return -Einval;
  unsigned long off = (unsigned long)page_offset * Page;
  // A dataspace file read its size when it was made, and a mapping that does not write
  // needs no rights; otherwise one question gives both the size and the rights. No answer
  // counts as an empty dataspace.
  Orvel::Dataspace::Stats st{0, 0};
  Ds_file const *known = shared_write ? nullptr : Ds_file::of(file->get());
  if (known)
    st.size = known->size();
  else if (Orvel::Dataspace(c).info(&st) < 0)
    st = Orvel::Dataspace::Stats{0, 0};
  unsigned long have = page_up(st.size);
  if (have < st.size || have < off || have - off < size)
    return -Einval;
  if (shared_write && !(st.flags & Orvel::Dataspace::F::W))
    return -Eacces;
  *ds = c;
  *offset = off;
  return 0;
}

// Word copy between page-aligned mappings; kept a loop (no C library in the loader).
__attribute__((optimize("no-tree-loop-distribute-patterns")))
void copy_words(unsigned long *dst, unsigned long const *src, unsigned long bytes)
{
  for (unsigned long i = 0, n = bytes / sizeof(unsigned long); i < n; ++i)
    dst[i] = src[i];
}

// Fill the carved range from the file: by the dataspace's own copy, or, where the server
// cannot copy from that source, through two temporary mappings.
long copy_file(Context const &ctx, Backing const &b, Ds_cap file_ds, unsigned long file_off,
               unsigned long size)
{
  long r = Orvel::Dataspace(b.ds).copy_in(b.offset, Ds_item(file_ds), file_off, size);
  if (r != -Einval)
    return r;
  Orvel::Rm rm = rm_of(ctx);
  unsigned long src = 0, dst = 0;
  r = rm.attach(&src, size, F::Search_addr | F::R, Ds_item(file_ds, Cap_ro), file_off, Page_align);
  if (r < 0)
    return r;
  r = rm.attach(&dst, size, F::Search_addr | F::RW, Ds_item(b.ds, Cap_rw), b.offset, Page_align);
  if (r >= 0)
  {
    copy_words(reinterpret_cast<unsigned long *>(dst), reinterpret_cast<unsigned long const *>(src), size);
    rm.detach(dst, size, nullptr, own_task);
    r = 0;
  }
  rm.detach(src, size, nullptr, own_task);
  return r;
}

// Detach everything in [addr, addr + len), unmapping it from the own task and settling the
// regions' counts. -ENOENT when nothing is mapped there.
int detach_range(Context const &ctx, unsigned long addr, unsigned long len)
{
  if (!page_aligned(addr))
    return -Einval;
  unsigned long size = page_up(len);
  if (!size)
    return -Enoent;
  int r = rm_of(ctx).detach_and_settle(addr, size, Detach_unmap, own_task, cap_alloc());
  return r < 0 ? r : 0;
}

// munmap: an area that starts at addr and spans exactly len bytes goes first.
int unmap(Context const &ctx, unsigned long addr, unsigned long len)
{
  Orvel::Rm rm = rm_of(ctx);
  Orvel::Rm::Range const *ranges = nullptr;
  long n = rm.get_areas(addr, &ranges);
  // Ranges name their last byte.
  if (n > 0 && ranges[0].start == addr && ranges[0].end - ranges[0].start + 1 == len)
  {
    rm.free_area(addr);
    int r = detach_range(ctx, addr, len);
    return r == -Enoent ? 0 : r;
  }
  return detach_range(ctx, addr, len);
}

// Attach `len` fresh bytes at `at`, inside an area reserved before.
long grow(Context const &ctx, unsigned long at, unsigned long len)
{
  Backing b;
  long r = carve(ctx, len, &b);
  if (r < 0)
    return r;
  r = rm_of(ctx).attach(&at, len, Grow_flags, Ds_item(b.ds, Cap_rw), b.offset, Page_align);
  if (r < 0)
  {
    b.drop();
    return r;
  }
  return 0;
}

// Move the regions of [from, from + len) to the same places in the area at `to`, then free
// the area at `from`. Each moved region takes a count of its own before the old one goes.
long move_regions(Context const &ctx, unsigned long from, unsigned long to, unsigned long len)
{
  Orvel::Rm rm = rm_of(ctx);
  Orvel::Cap_allocator *ca = cap_alloc();
  unsigned long done = 0;
  while (done < len)
  {
    unsigned long cur = from + done;
    unsigned long start = cur, size = 1, offset = 0;
    unsigned flags = 0;
    Ds_cap ds;
    long r = rm.find(&start, &size, &offset, &flags, &ds);
    if (r < 0 && r != -Enoent)
      return r;
    if (r < 0 || (flags & F::Reserved) || start + size <= cur)
    {
      done += Page;  // a hole: only the protecting area is there
      continue;
    }
    if (start > cur)
    {
      done = start - from < len ? start - from : len;
      continue;
    }
    unsigned long end = start + size < from + len ? start + size : from + len;
    unsigned long part = end - cur;
    unsigned long at = to + done;
    r = rm.attach(&at, part, (flags & ~Placement) | F::In_area,
                  Ds_item(ds, (flags & F::W) ? Cap_rw : Cap_ro), offset + (cur - start), Page_align);
    if (r < 0)
      return r;
    ca->take(ds);
    r = rm.detach_and_settle(cur, part, Detach_move, own_task, ca);
    if (r < 0)
      return r;
    done += part;
  }
  rm.free_area(from);
  return 0;
}

// Frees every area that lies wholly inside [start, end): what a fixed mapping replaces.
long free_areas_inside(Orvel::Rm const &rm, unsigned long start, unsigned long end)
{
  unsigned long from = start;
  while (from < end)
  {
    Orvel::Rm::Range const *ranges = nullptr;
    long n = rm.get_areas(from, &ranges);
    if (n < 0)
      return n;
    // The ranges point into the message registers: copy them out before the next call.
    Orvel::Rm::Range inside[Max_ranges];
    long k = 0;
    unsigned long next = end;
    for (long i = 0; i < n && k < long(Max_ranges); ++i)
    {
      Orvel::Rm::Range const r = ranges[i];
      if (r.start >= end)
        break;
      if (r.end >= from && r.end < ~0ul)
        next = r.end + 1;
      if (r.start >= start && r.end < end && r.end >= r.start)
        inside[k++] = r;
    }
    for (long i = 0; i < k; ++i)
      rm.free_area(inside[i].start);
    // A full answer may have more behind it; anything else was the last.
    if (n < long(Max_ranges) || next <= from)
      break;
    from = next;
  }
  return 0;
}

// A fixed mapping without access: whatever is mapped in [start, start + size) goes, and an
// area of exactly that range keeps the addresses taken. A range inside an area that was
// there before is held by that area already.
int reserve_fixed(Context const &ctx, unsigned long start, unsigned long size, void **result)
{
  Orvel::Rm rm = rm_of(ctx);
  int d = detach_range(ctx, start, size);
  if (d < 0 && d != -Enoent)
    return d;
  long r = free_areas_inside(rm, start, start + size);
  if (r < 0)
    return int(r);
  unsigned long at = start;
  r = rm.reserve_area(&at, size, 0, Page_align);
  if (r < 0)
  {
    Orvel::Rm::Range const *ranges = nullptr;
    long n = rm.get_areas(start, &ranges);
    if (n < 1 || ranges[0].start > start || ranges[0].end < start + size - 1)
      return int(r);
  }
  else if (at != start)
  {
    // Not where it was asked for: give it back rather than report a wrong address.
    rm.free_area(at);
    return -Enomem;
  }
  *result = reinterpret_cast<void *>(start);
  return 0;
}

// Whether [addr, addr + len) is attached throughout, region after region: -EFAULT when a
// page of it is not.
long check_attached(Orvel::Rm const &rm, unsigned long addr, unsigned long len)
{
  unsigned long cur = addr;
  unsigned long const last = addr + len - 1;
  while (cur <= last)
  {
    Orvel::Rm::Range const *ranges = nullptr;
    long n = rm.get_regions(cur, &ranges);
    if (n < 0)
      return n;
    unsigned long const before = cur;
    for (long i = 0; i < n && cur <= last; ++i)
    {
      Orvel::Rm::Range const r = ranges[i];
      if (r.end < cur)
        continue;
      if (r.start > cur)
        return -Efault;
      if (r.end >= last)
        return 0;
      cur = r.end + 1;
    }
    if (cur == before)
      return -Efault;
  }
  return 0;
}

}  // namespace

int mmap2(Context const &ctx, void *addr, size_t len, int prot, int flags, int fd, long page_offset,
          void **result) noexcept
{
  unsigned long const a = reinterpret_cast<unsigned long>(addr);
  if ((flags & Map_fixed) && !page_aligned(a))
    return -Einval;
  unsigned long const start = a & ~(Page - 1);
  unsigned long const size = page_up(len + (a & (Page - 1)));
  if (size < len)
    return -Enomem;
  Orvel::Rm rm = rm_of(ctx);

  if ((flags & Map_reserve_only) || prot == 0)
  {
    if (flags & Map_fixed)
      return reserve_fixed(ctx, start, size, result);
    unsigned long at = start;
    long r = rm.reserve_area(&at, size, F::Search_addr, Page_align);
    if (r < 0)
      return int(r);
    *result = reinterpret_cast<void *>(at);
    return 0;
  }

  // Backing, counted: a carved range (anonymous or a private copy of a file) or the file's
  // own dataspace.
  Backing b;
  unsigned region = 0;
  cxx::Ref_ptr<File> file;
  Ds_cap file_ds;
  unsigned long file_off = 0;
  bool const anonymous = flags & Map_anonymous;
  if (anonymous || (flags & Map_private))
  {
    if (!anonymous)
      if (int e = file_dataspace(ctx, fd, page_offset, size, false, &file, &file_ds, &file_off))
        return e;
    long r = carve(ctx, size, &b);
    if (r < 0)
      return int(r);
    if (!anonymous && (r = copy_file(ctx, b, file_ds, file_off, size)) < 0)
    {
      b.drop();
      return int(r);
    }
    region = Pool_region;
  }
  else
  {
    if (int e = file_dataspace(ctx, fd, page_offset, size, prot & Prot_write, &file, &file_ds, &file_off))
      return e;
    Orvel::Cap_allocator *ca = cap_alloc();
    ca->take(file_ds);
    b = Backing{file_ds, file_off, ca};
  }

  // PROT_READ, PROT_WRITE and PROT_EXEC are the region rights R, W and X in reverse order.
  static_assert(unsigned(Prot_read) << 2 == F::R && unsigned(Prot_write) == F::W &&
                unsigned(Prot_exec) >> 2 == F::X);
  region |= unsigned((prot & Prot_read) << 2 | (prot & Prot_write) | (prot & Prot_exec) >> 2);
  unsigned const rights = (prot & Prot_write) ? Cap_rw : Cap_ro;

  unsigned long at = start;
  bool area = false;
  if (!(flags & Map_fixed))
  {
    if (at < Page)
      at = Page;
    region |= F::Search_addr;
  }
  else
  {
    // The area keeps the range free between clearing it and attaching; an area already
    // there (a reservation made before) serves as well.
    unsigned long area_at = start;
    area = rm.reserve_area(&area_at, size, 0, Page_align) >= 0;
    int d = detach_range(ctx, start, size);
    if (d < 0 && d != -Enoent)
    {
      if (area)
        rm.free_area(start);
      b.drop();
      return d;
    }
    region |= F::In_area;
  }

  long r = rm.attach(&at, size, region, Ds_item(b.ds, rights), b.offset, Page_align);
  if (area)
    rm.free_area(start);
  if (r < 0)
  {
    b.drop();
    return int(r);
  }
  if (start && !at)
    vq_assert_abort(ORVEL_ASSERTION_TEXT("include/vq/orvel_vfs/impl/vfs_impl:775", "!(start && !data)"));
  *result = reinterpret_cast<void *>(at);
  return 0;
}

int munmap(Context const &ctx, void *addr, size_t len) noexcept
{
  return unmap(ctx, reinterpret_cast<unsigned long>(addr), len);
}

int mremap(Context const &ctx, void *old_addr, size_t old_size, size_t new_size, int flags,
           void **new_addr) noexcept
{
  unsigned long const oa = reinterpret_cast<unsigned long>(old_addr);
  if (((flags & Mremap_fixed) && !(flags & Mremap_maymove)) || !page_aligned(oa))
    return -Einval;
  unsigned long const old = page_up(old_size), nw = page_up(new_size);
  if (old < old_size || nw < new_size)
    return -Enomem;
  Orvel::Rm rm = rm_of(ctx);

  if (!(flags & Mremap_fixed))
  {
    if (nw < old)
    {
      *new_addr = old_addr;
      int r = unmap(ctx, oa + nw, old - nw);
      return r == -Enoent ? 0 : r;  // an empty tail is gone already
    }
    if (nw == old)
    {
      *new_addr = old_addr;
      return 0;
    }
  }

  // Only what is mapped can move or grow (what shrinks was handled above): the part that
  // keeps its contents must be attached throughout.
  if (long c = check_attached(rm, oa, (flags & Mremap_fixed) && nw < old ? nw : old); c < 0)
    return int(c);

  // The area protects the old range while regions move out of it or it grows.
  unsigned long at = oa;
  if (rm.reserve_area(&at, old, 0, Page_align) < 0)
    return -Einval;

  if (flags & Mremap_fixed)
  {
    unsigned long target = reinterpret_cast<unsigned long>(*new_addr);
    unsigned long t = target;
    long r = page_aligned(target) ? rm.reserve_area(&t, nw, 0, Page_align) : -Einval;
    if (r < 0)
    {
      rm.free_area(oa);
      return int(r);
    }
    unsigned long moved = old;
    if (nw < old)
    {
      // Only what fits the target moves; the rest is unmapped.
      int d = detach_range(ctx, oa + nw, old - nw);
      if (d < 0 && d != -Enoent)
        r = d;
      moved = nw;
    }
    if (r >= 0)
      r = move_regions(ctx, oa, target, moved);
    if (r < 0)
    {
      rm.free_area(oa);
      rm.free_area(target);
      return int(r);
    }
    *new_addr = reinterpret_cast<void *>(target);
    if (nw > old)
      r = grow(ctx, target + old, nw - old);
    rm.free_area(target);
    return int(r);
  }

  // Grow in place when nothing but the gap's own area lies behind the old range.
  unsigned long const gap = oa + old, gap_len = nw - old;
  unsigned long g = gap;
  bool const gap_area = rm.reserve_area(&g, gap_len, 0, Page_align) >= 0;
  bool gap_free = false;
  if (gap_area)
  {
    unsigned long fa = gap, fs = gap_len, fo = 0;
    unsigned ff = 0;
    Ds_cap fds;
    long f = rm.find(&fa, &fs, &fo, &ff, &fds);
    gap_free = f == -Enoent || (f >= 0 && (ff & F::Reserved) && fa == gap && fs == gap_len);
  }
  if (gap_free)
  {
    rm.free_area(oa);
    *new_addr = old_addr;
    long r = grow(ctx, gap, gap_len);
    rm.free_area(gap);
    return int(r);
  }
  if (gap_area)
    rm.free_area(gap);
  if (!(flags & Mremap_maymove))
  {
    rm.free_area(oa);
    return -Enomem;
  }

  unsigned long na = 0;
  if (rm.reserve_area(&na, nw, F::Search_addr, Page_align) < 0)
  {
    rm.free_area(oa);
    return -Enomem;
  }
  long r = move_regions(ctx, oa, na, old);
  if (r < 0)
  {
    rm.free_area(na);
    rm.free_area(oa);
    return int(r);
  }
  *new_addr = reinterpret_cast<void *>(na);
  r = grow(ctx, na + old, gap_len);
  rm.free_area(na);
  return int(r);
}

int mprotect(Context const &, void const *, size_t, int prot) noexcept
{
  return (prot & Prot_write) ? -Eperm : 0;
}

int msync(Context const &, void *, size_t, int) noexcept { return 0; }

int madvise(Context const &, void *, size_t, int) noexcept { return 0; }

}  // namespace Orvel::Vfs::Mmap
