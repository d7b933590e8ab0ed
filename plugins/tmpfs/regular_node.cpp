// A regular file's contents: reads, writes and truncation over its storage.
#include <errno.h>
#include <string.h>

#include "tmpfs.h"

namespace Tmpfs {

namespace {
constexpr off64_t Max_size = off64_t{1} << 44;
}

Regular_node::~Regular_node() { _storage.release(_fs); }

long long Regular_node::blocks() const noexcept
{
  size_t held = (size_t(_size) + 4095) & ~size_t{4095};
  if (held > _storage.capacity())
    held = _storage.capacity();
  return (long long)(held / 512);
}

ssize_t Regular_node::read(void *buf, size_t len, off64_t offset) noexcept
{
  if (offset < 0)
    return -EINVAL;
  if (offset >= _size || len == 0)
    return 0;
  size_t n = size_t(_size - offset);
  if (n > len)
    n = len;
  memcpy(buf, _storage.data() + offset, n);
  return ssize_t(n);
}

ssize_t Regular_node::write(void const *buf, size_t len, off64_t offset) noexcept
{
  if (offset < 0)
    return -EINVAL;
  if (len == 0)
    return 0;
  if (offset >= Max_size || len > size_t(Max_size - offset))
    return -EFBIG;
  size_t const end = size_t(offset) + len;
  if (_storage.reserve(_fs, end) < 0)
    {
      // As much as the mount still has room for, then what fits.
      size_t most = _storage.max_capacity(_fs);
      if (most > size_t(offset) && most < end)
        _storage.reserve(_fs, most);
      if (_storage.capacity() <= size_t(offset))
        return -ENOSPC;
      len = _storage.capacity() - size_t(offset);
    }
  memcpy(_storage.data() + offset, buf, len);
  _storage.note_written(size_t(offset) + len);
  if (offset + off64_t(len) > _size)
    _size = offset + off64_t(len);
  touch_modify();
  return ssize_t(len);
}

int Regular_node::truncate(off64_t length) noexcept
{
  if (length < 0)
    return -EINVAL;
  if (length > Max_size)
    return -EFBIG;
  if (length > _size)
    {
      if (_storage.reserve(_fs, size_t(length)) < 0)
        return -EFBIG;
    }
  else
    _storage.clear(size_t(length), size_t(_size));
  _size = length;
  touch_modify();
  return 0;
}

vq_cap_idx_t Regular_node::backing_ds() noexcept
{
  // An empty file gets its first dataspace now, so that it can be mapped and then grown
  // by ftruncate.
  if (_storage.ds() == VQ_INVALID_CAP && _storage.reserve(_fs, 1) < 0)
    return VQ_INVALID_CAP;
  return _storage.expose();
}

}  // namespace Tmpfs
