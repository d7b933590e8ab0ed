// Paths below a directory of the mount: components separated by slashes, "." and ".."
// (which stops at the mount's root), symbolic links followed with their targets read
// relative to the directory that holds them. A target starting with a slash is outside
// what the mount can resolve on its own; only open_entry follows one, at a path's end.
#include <errno.h>
#include <string.h>

#include "tmpfs.h"

namespace Tmpfs {

namespace {

bool is_dot(char const *s, size_t len) { return len == 1 && s[0] == '.'; }
bool is_dotdot(char const *s, size_t len) { return len == 2 && s[0] == '.' && s[1] == '.'; }

// The node `name` names in dir, "." and ".." included; null when there is none.
Node *child(Dir_node *dir, char const *name, size_t len)
{
  if (is_dot(name, len))
    return dir;
  if (is_dotdot(name, len))
    return dir->parent() ? dir->parent() : dir;
  return dir->find(name, len);
}

}  // namespace

int locate(Dir_node *start, char const *path, Place *out, int depth) noexcept
{
  Dir_node *dir = start;
  char const *p = path;
  while (*p == '/')
    ++p;
  for (;;)
    {
      if (dir->removed())
        return -ENOENT;
      char const *name = p;
      size_t len = 0;
      while (name[len] && name[len] != '/')
        ++len;
      if (len > Max_name)
        return -ENAMETOOLONG;
      char const *next = name + len;
      while (*next == '/')
        ++next;
      if (!*next)
        {
          out->dir = dir;
          out->name = name;
          out->len = len;
          out->trailing_slash = next != name + len;
          out->node = len ? child(dir, name, len) : dir;
          return 0;
        }
      if (!dir->allows(X_OK))
        return -EACCES;
      Node *n = child(dir, name, len);
      if (!n)
        return -ENOENT;
      if (n->kind() == Node::Symlink)
        {
          if (++depth > Max_links)
            return -ELOOP;
          char const *target = static_cast<Symlink_node *>(n)->target();
          if (target[0] == '/')
            return -ENOENT;
          if (int r = resolve(dir, target, &n, depth))
            return r;
        }
      if (!n->is_dir())
        return -ENOTDIR;
      dir = n->as_dir();
      p = next;
    }
}

int resolve(Dir_node *start, char const *path, Node **node, int depth) noexcept
{
  Place pl;
  if (int r = locate(start, path, &pl, depth))
    return r;
  Node *n = pl.node;
  while (n && n->kind() == Node::Symlink)
    {
      if (++depth > Max_links)
        return -ELOOP;
      char const *target = static_cast<Symlink_node *>(n)->target();
      if (target[0] == '/')
        return -ENOENT;
      Place next;
      if (int r = locate(pl.dir, target, &next, depth))
        return r;
      pl = next;
      n = pl.node;
    }
  if (!n)
    return -ENOENT;
  if (pl.trailing_slash && !n->is_dir())
    return -ENOTDIR;
  *node = n;
  return 0;
}

}  // namespace Tmpfs
