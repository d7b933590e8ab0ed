// A dataspace as a read-only file.
#include <orvel/rm.hpp>
#include <vq/orvel_vfs/vfs_impl.h>

#include "internal.h"

namespace Orvel::Vfs {

namespace {

constexpr unsigned long Page = 4096;
constexpr long Long_max = long(~0UL >> 1);
constexpr long Int_max = long(~0U >> 1);

// Inode numbers of dataspace files: every fstat64 reports a new one.
unsigned long next_ino;

Orvel::Rm rm() { return Orvel::Rm(Vq::Cap<Orvel::Rm>(Vfs_impl::get().env()->rm)); }

// The first dispatch-table pointer of every Ds_file, stored by the constructor. The class is
// final, so a file is a Ds_file exactly when its first table pointer is this one; until the
// first Ds_file exists it is null, which no file has.
void const *ds_file_table;

}  // namespace

Ds_file::Ds_file(vq_cap_idx_t ds, unsigned long size) noexcept : _ds(ds), _size(size)
{
  ds_file_table = *reinterpret_cast<void const *const *>(static_cast<Generic_file *>(this));
}

Ds_file const *Ds_file::of(File const *f) noexcept
{
  if (!f || *reinterpret_cast<void const *const *>(static_cast<Generic_file const *>(f)) != ds_file_table)
    return nullptr;
  return static_cast<Ds_file const *>(f);
}

Ds_file::~Ds_file()
{
  if (_map)
    rm().detach(_map, _size, nullptr, Vq::Cap<Vq::Task>(VQ_BASE_TASK_CAP));
  Impl::release_cap(_ds);
}

int Ds_file::fstat64(struct stat64 *buf) const
{
  char *b = reinterpret_cast<char *>(buf);
  for (size_t i = 0; i < sizeof(*buf); ++i)
    b[i] = 0;
  buf->st_dev = _ds;
  buf->st_ino = __atomic_add_fetch(&next_ino, 1, __ATOMIC_RELAXED);
  buf->st_mode = Mode_reg | 0644;
  buf->st_size = (long long)_size;
  buf->st_blksize = int(Page);
  buf->st_blocks = (long long)((_size + Page - 1) & ~(Page - 1));
  return 0;
}

int Ds_file::check_ready(Ready_type type)
{
  return type == Ready_read;
}

ssize_t Ds_file::preadv(struct iovec const *iov, int count, off64_t offset)
{
  if (count < 0 || offset < 0)
    return -Einval;
  unsigned long off = (unsigned long)offset;
  ssize_t total = 0;
  for (int i = 0; i < count; ++i)
    {
      size_t len = iov[i].iov_len;
      unsigned long left = off < _size ? _size - off : 0;
      unsigned long n = len < left ? len : left;
      if (n < 1)
        {
          if (len)
            return total;
          continue;
        }
      if (!_map)
        {
          // The first read with something to copy maps the whole dataspace; nothing has
          // been copied yet, so its error is the result.
          unsigned long addr = Page;
          long r = rm().attach(&addr, _size, Orvel::Rm::F::Search_addr | Orvel::Rm::F::R,
                               Vq::Ipc::Cap<Orvel::Dataspace>(Vq::Cap<Orvel::Dataspace>(_ds), VQ_FPAGE_R));
          if (r < 0)
            return r;
          _map = addr;
        }
      Impl::copy_bytes(iov[i].iov_base, reinterpret_cast<char const *>(_map + off), n);
      total += ssize_t(n);
      off += n;
      if (n < len)
        return total;
    }
  return total;
}

ssize_t Ds_file::readv(struct iovec const *iov, int count)
{
  ssize_t r = preadv(iov, count, _pos);
  if (r > 0)
    _pos += r;
  return r;
}

ssize_t Ds_file::writev(struct iovec const *, int)
{
  return -Erofs;
}

ssize_t Ds_file::pwritev(struct iovec const *, int, off64_t)
{
  return -Erofs;
}

off64_t Ds_file::lseek64(off64_t offset, int whence)
{
  long base;
  switch (whence)
    {
    case Seek_set: base = 0; break;
    case Seek_cur: base = _pos; break;
    case Seek_end: base = _size > (unsigned long)Long_max ? Long_max : long(_size); break;
    default: return -Einval;
    }
  long pos;
  if (__builtin_add_overflow(base, offset, &pos) || pos < 0)
    return -Einval;
  _pos = pos;
  return pos;
}

int Ds_file::ioctl(unsigned long request, va_list args)
{
  if (request != Ioc_fionread)
    return -Enotty;
  int *n = va_arg(args, int *);
  if (!n)
    return -Efault;
  unsigned long pos = (unsigned long)_pos;
  unsigned long left = pos < _size ? _size - pos : 0;
  *n = int(left > (unsigned long)Int_max ? Int_max : long(left));
  return 0;
}

}  // namespace Orvel::Vfs
