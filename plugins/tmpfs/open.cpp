// Opening a path of the mount: what get_entry does with the open flags. Every open makes a
// handle of its own (position, status flags, listing cursor); the node is shared.
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "tmpfs.h"

using Orvel::Vfs::File;

namespace Tmpfs {

namespace {

// A link at the end of a path whose target starts with a slash: opened from the
// program's root, as every absolute path is.
int open_from_root(char const *target, int flags, mode_t mode, File_ref *out)
{
  Orvel::Vfs::Vfs_ops *vfs = orvel_env_posix_vfs_ops;
  if (!vfs)
    return -ENOENT;
  File_ref root = static_cast<Orvel::Vfs::Fs *>(vfs)->root_dir();
  while (*target == '/')
    ++target;
  if (!*target)
    {
      *out = root;
      return 0;
    }
  return root->openat(target, flags, mode, out);
}

int open_regular(Regular_node *f, int flags, Node *via, File_ref *out)
{
  int const acc = flags & O_ACCMODE;
  bool const reads = acc == O_RDONLY || acc == O_RDWR;
  bool const writes = acc == O_WRONLY || acc == O_RDWR;
  if ((reads && !f->allows(R_OK)) || (writes && !f->allows(W_OK)))
    return -EACCES;
  if (writes && f->fs().read_only)
    return -EROFS;
  File *h = new_file_handle(f, flags, via);
  if (!h)
    return -ENOMEM;
  if (writes && (flags & O_TRUNC))
    f->truncate(0);
  *out = File_ref(h);
  return 0;
}

}  // namespace

int open_entry(Dir_node *dir, char const *path, int flags, mode_t mode, File_ref *out) noexcept
{
  Place pl;
  if (int r = locate(dir, path, &pl))
    return r;
  Node *n = pl.node;
  if (n && (flags & O_CREAT) && (flags & O_EXCL))
    return -EEXIST;

  // A link at the end is followed, unless O_NOFOLLOW; one that leads nowhere still opens
  // for reading without O_CREAT, so that readlink and stat see the link itself.
  Node *via = nullptr;
  for (int depth = 0; n && n->kind() == Node::Symlink;)
    {
      if (flags & O_NOFOLLOW)
        return -ELOOP;
      if (!via)
        via = n;
      if (++depth > Max_links)
        return -ELOOP;
      char const *target = static_cast<Symlink_node *>(n)->target();
      if (target[0] == '/')
        return open_from_root(target, flags, mode, out);
      Place next;
      int r = locate(pl.dir, target, &next, depth);
      if (r == 0 && !next.node && !(flags & O_CREAT))
        r = -ENOENT;
      if (r < 0)
        {
          if ((flags & (O_ACCMODE | O_CREAT | O_DIRECTORY)) != O_RDONLY)
            return r;
          File *h = new_link_handle(static_cast<Symlink_node *>(via));
          if (!h)
            return -ENOMEM;
          *out = File_ref(h);
          return 0;
        }
      pl = next;
      n = pl.node;
    }

  if (!n)
    {
      if (!(flags & O_CREAT))
        return -ENOENT;
      if (pl.trailing_slash || !pl.len)
        return -EISDIR;
      if (pl.dir->fs().read_only)
        return -EROFS;
      if (!pl.dir->allows(W_OK | X_OK))
        return -EACCES;
      Regular_node *f = make<Regular_node>(pl.dir->fs(), mode);
      if (!f)
        return -ENOMEM;
      f->add_ref();
      int r = pl.dir->insert(pl.name, pl.len, f);
      if (r == 0)
        {
          f->nlink = 1;
          // A new file is opened as asked even when its mode denies that access.
          File *h = new_file_handle(f, flags & ~O_TRUNC, nullptr);
          if (h)
            *out = File_ref(h);
          else
            r = -ENOMEM;
        }
      f->drop();
      return r;
    }

  if (Dir_node *d = n->as_dir())
    {
      if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT))
        return -EISDIR;
      File *h = new_dir_handle(d, via);
      if (!h)
        return -ENOMEM;
      *out = File_ref(h);
      return 0;
    }
  if (pl.trailing_slash || (flags & O_DIRECTORY))
    return -ENOTDIR;
  return open_regular(static_cast<Regular_node *>(n), flags, via, out);
}

}  // namespace Tmpfs
