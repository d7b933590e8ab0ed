// A regular file's bytes: one dataspace from the memory allocator, mapped here read-write.
// Growing past it moves the bytes into a larger one, so that the file stays one dataspace
// for mmap. A move is refused while a mapping still holds the old dataspace: that mapping
// would go on showing the old bytes, and what is written through it would be lost.
#include <errno.h>
#include <string.h>

#include <orvel/c/dataspace.h>
#include <orvel/c/rm.h>
#include <orvel/c/services.h>
#include <orvel/cap_alloc.hpp>
#include <vq/sys/env.h>

#include "tmpfs.h"

extern "C" orvel_env_record *orvel_global_env;

namespace Tmpfs {

namespace {

constexpr size_t Page = 4096;
constexpr size_t First_capacity = 64 * 1024;
constexpr unsigned Rm_rw = 6, Rm_search = 0x20000;  // region rights R|W, search for a place
constexpr unsigned Cap_rw = 5;                      // rights of the capability attached
constexpr unsigned Page_align = 12;

constexpr size_t page_up(size_t v) { return (v + Page - 1) & ~(Page - 1); }

Orvel::Cap_allocator *slots() { return __rtld_orvel_virt_cap_alloc; }

// A fresh dataspace of `size` bytes, mapped at *addr: 0, or a negative error.
int new_dataspace(size_t size, vq_cap_idx_t *ds, char **addr)
{
  orvel_env_record const *env = orvel_global_env;
  Orvel::Cap_allocator *ca = slots();
  if (!env || !ca)
    return -ENOSPC;
  Vq::Cap<void> slot = ca->alloc();
  if (!slot.is_valid())
    return -ENOSPC;
  if (orvel_ma_alloc_align_srv(env->mem_alloc, long(size), slot.cap(), 0, 0) < 0)
    {
      ca->free(slot, VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE);
      return -ENOSPC;
    }
  vq_umword_t at = Page;
  if (orvel_rm_attach_srv(env->rm, &at, size, Rm_rw | Rm_search, slot.cap() | Cap_rw, 0, Page_align) < 0)
    {
      ca->free(slot, VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE);
      return -ENOSPC;
    }
  *ds = slot.cap();
  *addr = reinterpret_cast<char *>(at);
  return 0;
}

void unmap(char *addr)
{
  if (addr && orvel_global_env)
    orvel_rm_detach_srv(orvel_global_env->rm, reinterpret_cast<vq_umword_t>(addr), nullptr,
                        VQ_BASE_TASK_CAP);
}

}  // namespace

size_t Storage::max_capacity(Fs const &fs) const noexcept
{
  if (!fs.limit)
    return _capacity;
  size_t const free_bytes = fs.limit > fs.used ? fs.limit - fs.used : 0;
  return (_capacity + free_bytes) & ~(Page - 1);
}

int Storage::reserve(Fs &fs, size_t need) noexcept
{
  if (need <= _capacity)
    return 0;
  if (need > (size_t{1} << 44))
    return -ENOSPC;
  // Doubling keeps moves rare; under a limit, take exactly what is needed when doubling
  // would not fit.
  size_t want = page_up(need);
  size_t const doubled = _capacity ? 2 * _capacity : First_capacity;
  if (doubled > want)
    want = doubled;
  if (fs.limit && fs.used - _capacity + want > fs.limit)
    want = page_up(need);
  if (fs.limit && fs.used - _capacity + want > fs.limit)
    return -ENOSPC;

  vq_cap_idx_t ds;
  char *addr;
  if (int e = new_dataspace(want, &ds, &addr))
    return e;
  if (_ds != VQ_INVALID_CAP)
    {
      memcpy(addr, _addr, _dirty_end < _capacity ? _dirty_end : _capacity);
      // Dropping the file's count frees the old dataspace unless a mapping holds it.
      Orvel::Cap_allocator *ca = slots();
      if (!ca->release(Vq::Cap<void>(_ds), VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE))
        {
          ca->take(Vq::Cap<void>(_ds));
          unmap(addr);
          ca->free(Vq::Cap<void>(ds), VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE);
          return -ENOSPC;
        }
      unmap(_addr);
    }
  fs.used = fs.used - _capacity + want;
  _ds = ds;
  _addr = addr;
  _capacity = want;
  return 0;
}

void Storage::clear(size_t from, size_t to) noexcept
{
  if (to > _dirty_end)
    to = _dirty_end;
  if (to > _capacity)
    to = _capacity;
  if (from >= to)
    return;
  // Whole pages are cleared by the dataspace, the rest here.
  size_t const first = page_up(from);
  size_t const last = to & ~(Page - 1);
  if (first < last && orvel_ds_clear(_ds, first, last - first) >= 0)
    {
      memset(_addr + from, 0, first - from);
      memset(_addr + last, 0, to - last);
    }
  else
    memset(_addr + from, 0, to - from);
  if (_dirty_end > from && _dirty_end <= to)
    _dirty_end = from;
}

void Storage::release(Fs &fs) noexcept
{
  if (_ds == VQ_INVALID_CAP)
    return;
  unmap(_addr);
  // Mappings that still hold the dataspace keep it until they go.
  slots()->release(Vq::Cap<void>(_ds), VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE);
  fs.used -= _capacity;
  _ds = VQ_INVALID_CAP;
  _addr = nullptr;
  _capacity = _dirty_end = 0;
}

vq_cap_idx_t Storage::expose() noexcept
{
  _dirty_end = _capacity;
  return _ds;
}

}  // namespace Tmpfs
