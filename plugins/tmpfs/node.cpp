// What every node has: its counts, mode, inode number and times, and its status record.
#include <string.h>

#include "tmpfs.h"

namespace Tmpfs {

// Holds the state that directories, files and links share, and deletes a node when its last count
// is dropped. Each node takes the next inode number of its file system. Setting the mode or the
// times also stamps _ctime.
Node::Node(Fs &fs, Kind kind, mode_t mode) noexcept
: _fs(fs), _kind(kind), _mode(mode & 07777), _ino(fs.next_ino++)
{
  _atime = _mtime = _ctime = now();
}

void Node::drop() noexcept
{
  // After this the caller may use the node only if it holds another count.
  if (--_refs == 0)
    delete this;
}

Dir_node *Node::as_dir() noexcept
{
  return _kind == Directory ? static_cast<Dir_node *>(this) : nullptr;
}

void Node::set_mode(mode_t mode) noexcept
{
  _mode = mode & 07777;
  touch_change();
}

void Node::set_times(struct timespec const times[2]) noexcept
{
  // One clock reading serves all three times, so a null `times` leaves them equal.
  struct timespec const t = now();
  struct timespec const *a = times ? &times[0] : &t;
  struct timespec const *m = times ? &times[1] : &t;
  if (a->tv_nsec != UTIME_OMIT)
    _atime = a->tv_nsec == UTIME_NOW ? t : *a;
  if (m->tv_nsec != UTIME_OMIT)
    _mtime = m->tv_nsec == UTIME_NOW ? t : *m;
  _ctime = t;
}

void Node::touch_access() noexcept { _atime = now(); }
void Node::touch_change() noexcept { _ctime = now(); }
void Node::touch_modify() noexcept { _mtime = _ctime = now(); }

int Node::stat(struct stat64 *st) const noexcept
{
  // Indexed by _kind, so the order has to match the Kind enumerators.
  static mode_t const type[] = {S_IFDIR, S_IFREG, S_IFLNK};
  memset(st, 0, sizeof *st);
  st->st_dev = _fs.dev;
  st->st_ino = _ino;
  st->st_mode = type[_kind] | _mode;
  st->st_nlink = nlink;
  st->st_size = size();
  st->st_blksize = 4096;
  st->st_blocks = blocks();
  st->st_atim = _atime;
  st->st_mtim = _mtime;
  st->st_ctim = _ctime;
  return 0;
}

Symlink_node::~Symlink_node() { free(_target); }

off64_t Symlink_node::size() const noexcept { return off64_t(strlen(_target)); }

ssize_t Symlink_node::read_target(char *buf, size_t size) const noexcept
{
  // The result is cut to `size` and gets no terminating zero: "abcdef" into 4 bytes stores "abcd"
  // and returns 4.
  size_t n = strlen(_target);
  if (n > size)
    n = size;
  memcpy(buf, _target, n);
  return ssize_t(n);
}

}  // namespace Tmpfs
