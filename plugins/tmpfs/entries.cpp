// The changes of directory entries, at the places a call's paths lead to (found by locate
// under the mount's lock, which the caller holds): the steps of mkdir, rmdir, unlink, link,
// symlink and rename, each with its checks in the order the errors take precedence.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "tmpfs.h"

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

}  // namespace

int make_dir(Place &p, mode_t mode) noexcept
{
  if (p.node)
    return -EEXIST;
  if (int r = check_change(p))
    return r;
  Dir_node *d = make<Dir_node>(p.dir->fs(), mode, p.dir);
  if (!d)
    return -ENOMEM;
  d->add_ref();
  int r = p.dir->insert(p.name, p.len, d);
  if (r == 0)
    ++p.dir->nlink;
  d->drop();
  return r;
}

int remove_dir(Place &p) noexcept
{
  if (p.len == 1 && p.name[0] == '.')
    return -EINVAL;
  if (!p.len)
    return p.dir == p.dir->fs().root ? -EBUSY : -EINVAL;
  if (p.len == 2 && p.name[0] == '.' && p.name[1] == '.')
    return -ENOTEMPTY;
  if (!p.node)
    return -ENOENT;
  Dir_node *d = p.node->as_dir();
  if (!d)
    return -ENOTDIR;
  if (d == p.dir->fs().root)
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

int remove_entry(Place &p) noexcept
{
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

int add_link(Place &a, Place &b) noexcept
{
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

int add_symlink(Place &p, char const *target) noexcept
{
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
  Symlink_node *l = make<Symlink_node>(p.dir->fs(), text);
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

int move_entry(Place &a, Place &b) noexcept
{
  if (!a.node)
    return -ENOENT;
  if (!a.len || is_dot_name(a) || !b.len || is_dot_name(b))
    return -EINVAL;
  Node *n = a.node;
  if (n == a.dir->fs().root)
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

}  // namespace Tmpfs
