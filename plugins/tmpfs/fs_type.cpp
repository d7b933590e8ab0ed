// The file-system type "tmpfs", registered when the plugin loads. Every mount is a new,
// empty file system; the mount data is a comma-separated option list:
//   size=N[k|m|g]  the most bytes its files may hold (default: what the allocator gives)
//   mode=OOO       the root directory's permissions (default 1777)
// The mount flag MS_RDONLY (1) makes it read-only.
#include <errno.h>
#include <string.h>

#include "tmpfs.h"

namespace Tmpfs {

namespace {

constexpr unsigned long Ms_rdonly = 1;

unsigned long long mounts;

// Parses `text` as a number in base 10 (or 8 for a mode) with an optional k, m or g.
bool parse_number(char const *s, size_t len, unsigned base, bool suffix, unsigned long long *out)
{
  unsigned long long v = 0;
  size_t i = 0;
  for (; i < len && s[i] >= '0' && s[i] < char('0' + base); ++i)
    {
      if (v > (~0ull >> 4) / base)
        return false;
      v = v * base + unsigned(s[i] - '0');
    }
  if (i == 0)
    return false;
  if (suffix && i + 1 == len)
    {
      unsigned shift = s[i] == 'k' || s[i] == 'K' ? 10 : s[i] == 'm' || s[i] == 'M' ? 20
                       : s[i] == 'g' || s[i] == 'G' ? 30 : 0;
      if (!shift || v > (~0ull >> (shift + 1)))
        return false;
      v <<= shift;
      ++i;
    }
  *out = v;
  return i == len;
}

int parse_options(char const *data, size_t *limit, mode_t *mode)
{
  if (!data)
    return 0;
  for (char const *p = data; *p;)
    {
      size_t len = 0;
      while (p[len] && p[len] != ',')
        ++len;
      unsigned long long v;
      if (len > 5 && strncmp(p, "size=", 5) == 0 && parse_number(p + 5, len - 5, 10, true, &v) && v)
        *limit = size_t(v);
      else if (len > 5 && strncmp(p, "mode=", 5) == 0 && parse_number(p + 5, len - 5, 8, false, &v)
               && v <= 07777)
        *mode = mode_t(v);
      else if (len)
        return -EINVAL;
      p += len;
      if (*p == ',')
        ++p;
    }
  return 0;
}

class Tmpfs_type final : public Orvel::Vfs::Fs_type
{
public:
  constexpr Tmpfs_type() noexcept : Fs_type("tmpfs") {}

  int mount(char const *, unsigned long flags, void const *data, File_ref *dir) override
  {
    size_t limit = 0;
    mode_t mode = 01777;
    if (int r = parse_options(static_cast<char const *>(data), &limit, &mode))
      return r;
    // A mount is never taken back: its file system lives as long as the program.
    Fs *fs = make<Fs>();
    if (!fs)
      return -ENOMEM;
    fs->dev = 0x746d0000ull + __atomic_add_fetch(&mounts, 1, __ATOMIC_RELAXED);  // "tm", number
    fs->limit = limit;
    fs->read_only = flags & Ms_rdonly;
    fs->root = make<Dir_node>(*fs, mode, nullptr);
    Orvel::Vfs::File *h = fs->root ? new_dir_handle(fs->root, nullptr) : nullptr;
    if (!h)
      {
        delete fs->root;
        pthread_mutex_destroy(&fs->lock);
        fs->~Fs();
        free(fs);
        return -ENOMEM;
      }
    fs->root->add_ref();
    *dir = File_ref(h);
    return 0;
  }
};

Tmpfs_type tmpfs_type;

__attribute__((constructor)) void register_type()
{
  if (orvel_env_posix_vfs_ops)
    static_cast<Orvel::Vfs::Fs *>(orvel_env_posix_vfs_ops)->add_fs_type(&tmpfs_type);
}

}  // namespace

Fs::Fs() noexcept
{
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&lock, &a);
  pthread_mutexattr_destroy(&a);
}

}  // namespace Tmpfs
