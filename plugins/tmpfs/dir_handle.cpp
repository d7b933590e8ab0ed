// An open directory: its listing cursor, and the calls on the names below it (the steps that
// change entries are in entries.cpp).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "tmpfs.h"

using namespace Orvel::Vfs;

namespace Tmpfs {

namespace {

unsigned char type_of(Node const *n)
{
  switch (n->kind())
    {
    case Node::Directory: return DT_DIR;
    case Node::Regular: return DT_REG;
    case Node::Symlink: return DT_LNK;
    }
  return DT_UNKNOWN;
}

// One 64-bit dirent record, when it fits: its length, or 0.
size_t put_record(char *buf, size_t space, unsigned long long ino, long long next,
                  unsigned char type, char const *name, size_t len)
{
  size_t const reclen = (19 + len + 1 + 7) & ~size_t{7};
  if (reclen > space)
    return 0;
  struct dirent64 d;
  memset(buf, 0, reclen);
  d.d_ino = ino;
  d.d_off = next;
  d.d_reclen = (unsigned short)reclen;
  d.d_type = type;
  memcpy(buf, &d, 19);
  memcpy(buf + 19, name, len);
  return reclen;
}

class Dir_handle final : public Node_handle
{
public:
  Dir_handle(Dir_node *dir, Node *via) noexcept : Node_handle(dir, via) {}

  // The cursor is a listing position: SEEK_SET goes to one that getdents reported in d_off
  // (or 0, the start); SEEK_CUR with 0 tells where the listing stands.
  off64_t lseek64(off64_t offset, int whence) override
  {
    Guard g(fs());
    if (whence == SEEK_CUR)
      offset += _cursor;
    else if (whence != SEEK_SET)
      return -EINVAL;
    if (offset < 0)
      return -EINVAL;
    _cursor = offset;
    return _cursor;
  }

  ssize_t getdents(char *buf, size_t size) override
  {
    Guard g(fs());
    if (!buf || dir()->removed())
      return 0;
    size_t done = 0;
    for (;;)
      {
        size_t n;
        if (_cursor < 2)
          {
            Dir_node const *d = _cursor == 0 ? dir() : (dir()->parent() ? dir()->parent() : dir());
            struct stat64 st;
            d->stat(&st);
            n = put_record(buf + done, size - done, st.st_ino, _cursor + 1, DT_DIR, "..", _cursor + 1);
          }
        else
          {
            Dir_node::Entry const *e = dir()->entry_at(_cursor);
            if (!e)
              break;
            struct stat64 st;
            e->node->stat(&st);
            n = put_record(buf + done, size - done, st.st_ino, _cursor + 1, type_of(e->node),
                           e->name, strlen(e->name));
          }
        if (!n)
          break;
        done += n;
        ++_cursor;
      }
    if (!done && dir()->entry_at(_cursor) == nullptr && _cursor >= 2)
      return 0;
    return done ? ssize_t(done) : -EINVAL;
  }

  int get_entry(char const *path, int flags, mode_t mode, File_ref *out) override
  {
    Guard g(fs());
    return open_entry(dir(), path, flags, mode, out);
  }

  int faccessat(char const *path, int mode, int) override
  {
    return at_node(path, [mode](Node *n) {
      if (mode == F_OK)
        return 0;
      if ((mode & W_OK) && n->fs().read_only)
        return -EROFS;
      return n->allows(mode & 7) ? 0 : -EACCES;
    });
  }

  int fchmodat(char const *path, mode_t mode, int) override
  {
    return at_node(path, [mode](Node *n) { return n->change(&Node::set_mode, mode); });
  }

  int utimensat(char const *path, struct timespec const times[2], int) override
  {
    return at_node(path, [times](Node *n) { return n->change(&Node::set_times, times); });
  }

  int mkdir(char const *path, mode_t mode) override { return at_place(path, make_dir, mode); }

  int rmdir(char const *path) override { return at_place(path, remove_dir); }

  int unlink(char const *path) override { return at_place(path, remove_entry); }

  int link(char const *old_path, char const *new_path) override
  {
    return at_places(old_path, new_path, add_link);
  }

  int symlink(char const *target, char const *path) override
  {
    return at_place(path, add_symlink, target);
  }

  int rename(char const *old_path, char const *new_path) override
  {
    return at_places(old_path, new_path, move_entry);
  }

private:
  Dir_node *dir() const { return static_cast<Dir_node *>(_node); }

  // A call at one path, under the mount's lock: where the path leads (locate), then `step`
  // there (the steps in entries.cpp).
  template <class... A, class... B>
  int at_place(char const *path, int (*step)(Place &, A...) noexcept, B... args)
  {
    Guard g(fs());
    Place p;
    if (int r = locate(dir(), path, &p))
      return r;
    return step(p, args...);
  }

  // A call at two paths, located in order.
  int at_places(char const *first, char const *second, int (*step)(Place &, Place &) noexcept)
  {
    Guard g(fs());
    Place a, b;
    if (int r = locate(dir(), first, &a))
      return r;
    if (int r = locate(dir(), second, &b))
      return r;
    return step(a, b);
  }

  // A call on the node a path names, links followed, under the mount's lock.
  template <class Fn> int at_node(char const *path, Fn step)
  {
    Guard g(fs());
    Node *n;
    if (int r = resolve(dir(), path, &n))
      return r;
    return step(n);
  }

  long long _cursor = 0;
};

// A link whose target does not exist, opened for readlink and stat.
class Link_handle final : public Be_file
{
public:
  explicit Link_handle(Symlink_node *link) noexcept : _link(link) { link->add_ref(); }

  ~Link_handle() override
  {
    Guard g(_link->fs());
    _link->drop();
  }

  int fstat64(struct stat64 *st) const override
  {
    Guard g(_link->fs());
    return _link->stat(st);
  }

  ssize_t readlink(char *buf, size_t size) override { return _link->read_target(buf, size); }

private:
  Symlink_node *_link;
};

}  // namespace

File *new_dir_handle(Dir_node *dir, Node *via) noexcept { return make<Dir_handle>(dir, via); }
File *new_link_handle(Symlink_node *link) noexcept { return make<Link_handle>(link); }

}  // namespace Tmpfs
