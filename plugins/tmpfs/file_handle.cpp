// An open regular file: its position and status flags over the shared node.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>

#include "tmpfs.h"

using namespace Orvel::Vfs;

namespace Tmpfs {

namespace {

// Reads, writes, seeks and resizes through one open handle, while the bytes themselves stay in the
// shared Regular_node. The public calls that use the node or _pos take the file system's lock;
// read_at and write_at run under it and check the access mode before each_element walks the
// buffers. readv and writev advance _pos by the bytes moved, preadv and pwritev leave it alone.
constexpr int Settable_flags = O_APPEND | O_NONBLOCK;

class File_handle final : public Node_handle
{
public:
  File_handle(Regular_node *node, int flags, Node *via) noexcept
  : Node_handle(node, via), _flags(flags & (O_ACCMODE | Settable_flags))
  {
  }

  int get_status_flags() const override { return _flags; }

  int set_status_flags(long flags) override
  {
    // Other bits are ignored without an error. The access mode has to stay as opened, because
    // readable and writable are derived from it.
    _flags = (_flags & ~Settable_flags) | (int(flags) & Settable_flags);
    return 0;
  }

  vq_cap_idx_t backing_ds() const override
  {
    Guard g(fs());
    return file()->backing_ds();
  }

  ssize_t readv(struct iovec const *iov, int count) override
  {
    Guard g(fs());
    ssize_t r = read_at(iov, count, _pos);
    if (r > 0)
      _pos += r;
    return r;
  }

  ssize_t writev(struct iovec const *iov, int count) override
  {
    Guard g(fs());
    // The end is looked up under the same lock as the write, so two appending handles cannot land
    // on the same offset.
    if (_flags & O_APPEND)
      _pos = file()->size();
    ssize_t r = write_at(iov, count, _pos);
    if (r > 0)
      _pos += r;
    return r;
  }

  ssize_t preadv(struct iovec const *iov, int count, off64_t offset) override
  {
    Guard g(fs());
    return offset < 0 ? -EINVAL : read_at(iov, count, offset);
  }

  ssize_t pwritev(struct iovec const *iov, int count, off64_t offset) override
  {
    Guard g(fs());
    return offset < 0 ? -EINVAL : write_at(iov, count, offset);
  }

  off64_t lseek64(off64_t offset, int whence) override
  {
    Guard g(fs());
    off64_t base;
    switch (whence)
      {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = _pos; break;
      case SEEK_END: base = file()->size(); break;
      default: return -EINVAL;
      }
    // The overflow test comes before the addition, as signed overflow would be undefined. _pos
    // changes only after both tests pass, and it may lie past the end: the size stays as it is.
    if ((offset > 0 && base > __LONG_MAX__ - offset) || base + offset < 0)
      return -EINVAL;
    _pos = base + offset;
    return _pos;
  }

  int ftruncate64(off64_t length) override
  {
    Guard g(fs());
    // truncate(path) comes here through a handle opened for reading: the owner's write
    // permission decides.
    if (!writable() && !file()->allows(W_OK))
      return -EACCES;
    if (fs().read_only)
      return -EROFS;
    return file()->truncate(length);
  }

  int ioctl(unsigned long request, va_list args) override
  {
    if (request != FIONREAD)
      return -ENOTTY;
    int *out = va_arg(args, int *);
    Guard g(fs());
    // With size 10 and position 4 this is 6; a position past the end gives 0 instead of a negative
    // count.
    off64_t left = file()->size() > _pos ? file()->size() - _pos : 0;
    *out = left > 0x7fffffff ? 0x7fffffff : int(left);
    return 0;
  }

private:
  bool readable() const { return (_flags & O_ACCMODE) != O_WRONLY; }
  bool writable() const { return (_flags & O_ACCMODE) != O_RDONLY; }

  ssize_t read_at(struct iovec const *iov, int count, off64_t offset)
  {
    if (!readable())
      return -EBADF;
    ssize_t r = each_element(iov, count, offset, &Regular_node::read);
    // A read that returns 0 at the end of the file updates the access time too.
    if (r >= 0)
      file()->touch_access();
    return r;
  }

  ssize_t write_at(struct iovec const *iov, int count, off64_t offset)
  {
    if (!writable())
      return -EBADF;
    return each_element(iov, count, offset, &Regular_node::write);
  }

  // The elements in turn through `op` (the node's read or write) from `offset` on, until one
  // moves less than its length: the bytes moved, or the error when none did.
  template <class Buf>
  ssize_t each_element(struct iovec const *iov, int count, off64_t offset,
                       ssize_t (Regular_node::*op)(Buf, size_t, off64_t) noexcept)
  {
    if (count < 0)
      return -EINVAL;
    ssize_t total = 0;
    for (int i = 0; i < count; ++i)
      {
        ssize_t r = (file()->*op)(iov[i].iov_base, iov[i].iov_len, offset + total);
        // Bytes already moved win over a later error: 100 moved and then -ENOSPC returns 100, so
        // the caller's position stays right.
        if (r < 0)
          return total ? total : r;
        total += r;
        // With 140 bytes left, elements of 100, 100 and 50 move 100 + 40 and the third is not
        // tried. An element of length 0 does not stop the loop.
        if (size_t(r) < iov[i].iov_len)
          break;
      }
    return total;
  }

  Regular_node *file() const { return static_cast<Regular_node *>(_node); }

  int _flags;
  off64_t _pos = 0;
};

}  // namespace

File *new_file_handle(Regular_node *file, int flags, Node *via) noexcept
{
  return make<File_handle>(file, flags, via);
}

}  // namespace Tmpfs
