// An open directory: its listing cursor, and the operations on the names below it.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include "tmpfs.h"

using namespace Orvel::Vfs;

namespace Tmpfs {

namespace {

bool is_dot_name(Place const &p)
{
  return (p.len == 1 && p.name[0] == '.') || (p.len == 2 && p.name[0] == '.' && p.name[1] == '.');
}

// A name that an operation may add or remove: not empty, ".", or "..".
int check_name(Place const &p)
{
  if (!p.len)
    return -EEXIST;
  if (is_dot_name(p))
    return -EINVAL;
  return 0;
}

// Whether the directory of a place may change: the mount writable, the directory there.
int check_change(Place const &p)
{
  if (p.dir->fs().read_only)
    return -EROFS;
  if (p.dir->removed())
    return -ENOENT;
  if (!p.dir->allows(W_OK | X_OK))
    return -EACCES;
  return 0;
}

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

class Dir_handle final : public Be_file
{
public:
  Dir_handle(Dir_node *dir, Node *via) noexcept : _dir(dir), _via(via)
  {
    dir->add_ref();
    if (via)
      via->add_ref();
  }

  ~Dir_handle() override
  {
    Guard g(fs());
    if (_via)
      _via->drop();
    _dir->drop();
  }

  int fstat64(struct stat64 *st) const override
  {
    Guard g(fs());
    return _dir->stat(st);
  }

  int fchmod(mode_t mode) override
  {
    Guard g(fs());
    if (fs().read_only)
      return -EROFS;
    _dir->set_mode(mode);
    return 0;
  }

  int utime(struct utimbuf const *times) override
  {
    Guard g(fs());
    if (fs().read_only)
      return -EROFS;
    struct timespec t[2] = {{times ? times->actime : 0, 0}, {times ? times->modtime : 0, 0}};
    _dir->set_times(times ? t : nullptr);
    return 0;
  }

  int utimes(struct timeval const *tv) override
  {
    Guard g(fs());
    if (fs().read_only)
      return -EROFS;
    struct timespec t[2] = {{tv ? tv[0].tv_sec : 0, tv ? tv[0].tv_usec * 1000 : 0},
                            {tv ? tv[1].tv_sec : 0, tv ? tv[1].tv_usec * 1000 : 0}};
    _dir->set_times(tv ? t : nullptr);
    return 0;
  }

  ssize_t readlink(char *buf, size_t size) override
  {
    return _via ? static_cast<Symlink_node *>(_via)->read_target(buf, size) : -EINVAL;
  }

  // Reads and writes never wait; there are no exceptional conditions.
  int check_ready(Ready_type type) override { return type != Ready_except; }
  int fsync() const override { return 0; }
  int fdatasync() const override { return 0; }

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
    if (!buf || _dir->removed())
      return 0;
    size_t done = 0;
    for (;;)
      {
        size_t n;
        if (_cursor < 2)
          {
            Dir_node const *d = _cursor == 0 ? _dir : (_dir->parent() ? _dir->parent() : _dir);
            struct stat64 st;
            d->stat(&st);
            n = put_record(buf + done, size - done, st.st_ino, _cursor + 1, DT_DIR, "..", _cursor + 1);
          }
        else
          {
            Dir_node::Entry const *e = _dir->entry_at(_cursor);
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
    if (!done && _dir->entry_at(_cursor) == nullptr && _cursor >= 2)
      return 0;
    return done ? ssize_t(done) : -EINVAL;
  }

  int get_entry(char const *path, int flags, mode_t mode, File_ref *out) override
  {
    Guard g(fs());
    return open_entry(_dir, path, flags, mode, out);
  }

  int faccessat(char const *path, int mode, int) override
  {
    Guard g(fs());
    Node *n;
    if (int r = resolve(_dir, path, &n))
      return r;
    if (mode == F_OK)
      return 0;
    if ((mode & W_OK) && fs().read_only)
      return -EROFS;
    return n->allows(mode & 7) ? 0 : -EACCES;
  }

  int fchmodat(char const *path, mode_t mode, int) override
  {
    Guard g(fs());
    Node *n;
    if (int r = resolve(_dir, path, &n))
      return r;
    if (fs().read_only)
      return -EROFS;
    n->set_mode(mode);
    return 0;
  }

  int utimensat(char const *path, struct timespec const times[2], int) override
  {
    Guard g(fs());
    Node *n;
    if (int r = resolve(_dir, path, &n))
      return r;
    if (fs().read_only)
      return -EROFS;
    n->set_times(times);
    return 0;
  }

  int mkdir(char const *path, mode_t mode) override
  {
    Guard g(fs());
    Place p;
    if (int r = locate(_dir, path, &p))
      return r;
    if (p.node)
      return -EEXIST;
    if (int r = check_change(p))
      return r;
    Dir_node *d = make<Dir_node>(fs(), mode, p.dir);
    if (!d)
      return -ENOMEM;
    d->add_ref();
    int r = p.dir->insert(p.name, p.len, d);
    if (r == 0)
      ++p.dir->nlink;
    d->drop();
    return r;
  }

  int rmdir(char const *path) override
  {
    Guard g(fs());
    Place p;
    if (int r = locate(_dir, path, &p))
      return r;
    if (p.len == 1 && p.name[0] == '.')
      return -EINVAL;
    if (!p.len)
      return p.dir == fs().root ? -EBUSY : -EINVAL;
    if (p.len == 2 && p.name[0] == '.' && p.name[1] == '.')
      return -ENOTEMPTY;
    if (!p.node)
      return -ENOENT;
    Dir_node *d = p.node->as_dir();
    if (!d)
      return -ENOTDIR;
    if (d == fs().root)
      return -EBUSY;
    if (!d->empty())
      return -ENOTEMPTY;
    if (int r = check_change(p))
      return r;
    p.dir->remove(p.name, p.len);
    --p.dir->nlink;
    d->nlink = 0;
    d->mark_removed();
    d->touch_change();
    d->drop();
    return 0;
  }

  int unlink(char const *path) override
  {
    Guard g(fs());
    Place p;
    if (int r = locate(_dir, path, &p))
      return r;
    if (!p.len || is_dot_name(p))
      return -EISDIR;
    if (!p.node)
      return -ENOENT;
    if (p.node->is_dir())
      return -EISDIR;
    if (p.trailing_slash)
      return -ENOTDIR;
    if (int r = check_change(p))
      return r;
    Node *n = p.dir->remove(p.name, p.len);
    --n->nlink;
    n->touch_change();
    n->drop();
    return 0;
  }

  int link(char const *old_path, char const *new_path) override
  {
    Guard g(fs());
    Place a, b;
    if (int r = locate(_dir, old_path, &a))
      return r;
    if (int r = locate(_dir, new_path, &b))
      return r;
    if (!a.node)
      return -ENOENT;
    if (a.node->is_dir())
      return -EPERM;
    if (a.trailing_slash)
      return -ENOTDIR;
    if (b.node)
      return -EEXIST;
    if (int r = check_name(b))
      return r;
    if (int r = check_change(b))
      return r;
    if (int r = b.dir->insert(b.name, b.len, a.node))
      return r;
    ++a.node->nlink;
    a.node->touch_change();
    return 0;
  }

  int symlink(char const *target, char const *path) override
  {
    Guard g(fs());
    Place p;
    if (int r = locate(_dir, path, &p))
      return r;
    if (p.node)
      return -EEXIST;
    if (!*target)
      return -ENOENT;
    if (int r = check_name(p))
      return r;
    if (int r = check_change(p))
      return r;
    char *text = copy_text(target, strlen(target));
    if (!text)
      return -ENOMEM;
    Symlink_node *l = make<Symlink_node>(fs(), text);
    if (!l)
      {
        free(text);
        return -ENOMEM;
      }
    l->add_ref();
    int r = p.dir->insert(p.name, p.len, l);
    if (r == 0)
      l->nlink = 1;
    l->drop();
    return r;
  }

  int rename(char const *old_path, char const *new_path) override;

private:
  Fs &fs() const { return _dir->fs(); }

  Dir_node *_dir;
  Node *_via;
  long long _cursor = 0;
};

int Dir_handle::rename(char const *old_path, char const *new_path)
{
  Guard g(fs());
  Place a, b;
  if (int r = locate(_dir, old_path, &a))
    return r;
  if (int r = locate(_dir, new_path, &b))
    return r;
  if (!a.node)
    return -ENOENT;
  if (!a.len || is_dot_name(a) || !b.len || is_dot_name(b))
    return -EINVAL;
  Node *n = a.node;
  if (n == fs().root)
    return -EBUSY;
  if (!n->is_dir() && (a.trailing_slash || b.trailing_slash))
    return -ENOTDIR;
  if (int r = check_change(a))
    return r;
  if (int r = check_change(b))
    return r;
  if (b.node == n)
    return 0;
  Dir_node *moved = n->as_dir();
  if (moved)
    {
      if (moved->contains(b.dir))
        return -EINVAL;
      if (b.node && !b.node->is_dir())
        return -ENOTDIR;
      if (b.node && !b.node->as_dir()->empty())
        return -ENOTEMPTY;
    }
  else if (b.node && b.node->is_dir())
    return -EISDIR;

  // The new name first: it is the one step that can fail (no memory for an entry).
  Node *replaced = nullptr;
  if (b.node)
    replaced = b.dir->replace(b.name, b.len, n);
  else if (int r = b.dir->insert(b.name, b.len, n))
    return r;
  a.dir->remove(a.name, a.len)->drop();
  if (moved && a.dir != b.dir)
    {
      --a.dir->nlink;
      ++b.dir->nlink;
      moved->set_parent(b.dir);
    }
  if (replaced)
    {
      if (Dir_node *d = replaced->as_dir())
        {
          --b.dir->nlink;
          d->nlink = 0;
          d->mark_removed();
        }
      else
        --replaced->nlink;
      replaced->touch_change();
      replaced->drop();
    }
  n->touch_change();
  return 0;
}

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

  ssize_t readlink(char *buf, size_t size) override
  {
    size_t n = strlen(_link->target());
    if (n > size)
      n = size;
    memcpy(buf, _link->target(), n);
    return ssize_t(n);
  }

private:
  Symlink_node *_link;
};

}  // namespace

File *new_dir_handle(Dir_node *dir, Node *via) noexcept { return make<Dir_handle>(dir, via); }
File *new_link_handle(Symlink_node *link) noexcept { return make<Link_handle>(link); }

}  // namespace Tmpfs
