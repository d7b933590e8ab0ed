// An open regular file: its position and status flags over the shared node.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <utime.h>

#include "tmpfs.h"

using namespace Orvel::Vfs;

namespace Tmpfs {

namespace {

constexpr int Settable_flags = O_APPEND | O_NONBLOCK;

class File_handle final : public Be_file
{
public:
  File_handle(Regular_node *node, int flags, Node *via) noexcept
  : _node(node), _via(via), _flags(flags & (O_ACCMODE | Settable_flags))
  {
    node->add_ref();
    if (via)
      via->add_ref();
  }

  ~File_handle() override
  {
    Guard g(_node->fs());
    if (_via)
      _via->drop();
    _node->drop();
  }

  int fstat64(struct stat64 *st) const override
  {
    Guard g(_node->fs());
    return _node->stat(st);
  }

  int fchmod(mode_t mode) override
  {
    Guard g(_node->fs());
    if (_node->fs().read_only)
      return -EROFS;
    _node->set_mode(mode);
    return 0;
  }

  int get_status_flags() const override { return _flags; }

  int set_status_flags(long flags) override
  {
    _flags = (_flags & ~Settable_flags) | (int(flags) & Settable_flags);
    return 0;
  }

  int utime(struct utimbuf const *times) override
  {
    if (!times)
      return set_times(nullptr);
    struct timespec t[2] = {{times->actime, 0}, {times->modtime, 0}};
    return set_times(t);
  }

  int utimes(struct timeval const *times) override
  {
    if (!times)
      return set_times(nullptr);
    struct timespec t[2] = {{times[0].tv_sec, times[0].tv_usec * 1000},
                            {times[1].tv_sec, times[1].tv_usec * 1000}};
    return set_times(t);
  }

  ssize_t readlink(char *buf, size_t size) override
  {
    return _via ? static_cast<Symlink_node *>(_via)->read_target(buf, size) : -EINVAL;
  }

  // Reads and writes never wait; there are no exceptional conditions.
  int check_ready(Ready_type type) override { return type != Ready_except; }

  vq_cap_idx_t backing_ds() const override
  {
    Guard g(_node->fs());
    return _node->backing_ds();
  }

  ssize_t readv(struct iovec const *iov, int count) override
  {
    Guard g(_node->fs());
    ssize_t r = read_at(iov, count, _pos);
    if (r > 0)
      _pos += r;
    return r;
  }

  ssize_t writev(struct iovec const *iov, int count) override
  {
    Guard g(_node->fs());
    if (_flags & O_APPEND)
      _pos = _node->size();
    ssize_t r = write_at(iov, count, _pos);
    if (r > 0)
      _pos += r;
    return r;
  }

  ssize_t preadv(struct iovec const *iov, int count, off64_t offset) override
  {
    Guard g(_node->fs());
    return offset < 0 ? -EINVAL : read_at(iov, count, offset);
  }

  ssize_t pwritev(struct iovec const *iov, int count, off64_t offset) override
  {
    Guard g(_node->fs());
    return offset < 0 ? -EINVAL : write_at(iov, count, offset);
  }

  off64_t lseek64(off64_t offset, int whence) override
  {
    Guard g(_node->fs());
    off64_t base;
    switch (whence)
      {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = _pos; break;
      case SEEK_END: base = _node->size(); break;
      default: return -EINVAL;
      }
    if ((offset > 0 && base > __LONG_MAX__ - offset) || base + offset < 0)
      return -EINVAL;
    _pos = base + offset;
    return _pos;
  }

  int ftruncate64(off64_t length) override
  {
    Guard g(_node->fs());
    // truncate(path) comes here through a handle opened for reading: the owner's write
    // permission decides.
    if (!writable() && !_node->allows(W_OK))
      return -EACCES;
    if (_node->fs().read_only)
      return -EROFS;
    return _node->truncate(length);
  }

  // The bytes are in memory already: nothing to write back.
  int fsync() const override { return 0; }
  int fdatasync() const override { return 0; }

  int ioctl(unsigned long request, va_list args) override
  {
    if (request != FIONREAD)
      return -ENOTTY;
    int *out = va_arg(args, int *);
    Guard g(_node->fs());
    off64_t left = _node->size() > _pos ? _node->size() - _pos : 0;
    *out = left > 0x7fffffff ? 0x7fffffff : int(left);
    return 0;
  }

private:
  int set_times(struct timespec const *t)
  {
    Guard g(_node->fs());
    if (_node->fs().read_only)
      return -EROFS;
    _node->set_times(t);
    return 0;
  }

  bool readable() const { return (_flags & O_ACCMODE) != O_WRONLY; }
  bool writable() const { return (_flags & O_ACCMODE) != O_RDONLY; }

  ssize_t read_at(struct iovec const *iov, int count, off64_t offset)
  {
    if (!readable())
      return -EBADF;
    if (count < 0)
      return -EINVAL;
    ssize_t total = 0;
    for (int i = 0; i < count; ++i)
      {
        ssize_t r = _node->read(iov[i].iov_base, iov[i].iov_len, offset + total);
        if (r < 0)
          return total ? total : r;
        total += r;
        if (size_t(r) < iov[i].iov_len)
          break;
      }
    _node->touch_access();
    return total;
  }

  ssize_t write_at(struct iovec const *iov, int count, off64_t offset)
  {
    if (!writable())
      return -EBADF;
    if (count < 0)
      return -EINVAL;
    ssize_t total = 0;
    for (int i = 0; i < count; ++i)
      {
        ssize_t r = _node->write(iov[i].iov_base, iov[i].iov_len, offset + total);
        if (r < 0)
          return total ? total : r;
        total += r;
        if (size_t(r) < iov[i].iov_len)
          break;
      }
    return total;
  }

  Regular_node *_node;
  Node *_via;
  int _flags;
  off64_t _pos = 0;
};

}  // namespace

File *new_file_handle(Regular_node *file, int flags, Node *via) noexcept
{
  return make<File_handle>(file, flags, via);
}

}  // namespace Tmpfs
