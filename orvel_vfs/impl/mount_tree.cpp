// Mount-tree walk and mounting.
#include <vq/orvel_vfs/mount_tree.h>

namespace Orvel::Vfs {

// Shared by all nodes: mount_dir() sets it before it creates a node, and the destructor and
// operator delete return memory through it.
Heap *Mount_tree::_heap;

namespace {

// Characters up to the next '/', NUL or the end of the path.
unsigned component_length(Path const &p)
{
  unsigned n = 0;
  // The length test comes first, so nothing past the end is read. A path that is empty or starts
  // with '/' gives 0.
  while (n < p.length && p.path[n] != '\0' && p.path[n] != '/')
    ++n;
  return n;
}

// n must not exceed the remaining length; callers pass a component_length() result or have checked
// for one character.
void advance(Path &p, unsigned n)
{
  p.path += n;
  p.length -= n;
}

void skip_separators(Path &p)
{
  while (p.length && *p.path == '/')
    advance(p, 1);
}

// One leading "." component and the separators after it mean the directory itself.
Path without_leading_dot(Path p)
{
  // "./a" becomes "a" and "." becomes empty, while ".." is left as it is. Only one dot goes:
  // "././a" becomes "./a".
  if (component_length(p) == 1 && p.path[0] == '.')
    {
      advance(p, 1);
      skip_separators(p);
    }
  return p;
}

}  // namespace

Mount_tree::~Mount_tree()
{
  if (_name)
    _heap->free(_name);
}

void Mount_tree::operator delete(void *p) noexcept
{
  _heap->free(p);
}

void Mount_tree::set_mounted(cxx::Ref_ptr<File> const &dir) noexcept
{
  _mounted = dir;
}

Mount_tree *Mount_tree::find_child(char const *component, unsigned length) const noexcept
{
  for (Mount_tree *c = _first_child.get(); c; c = c->_next_sibling.get())
    {
      char const *name = c->_name;
      if (!name)
        continue;
      unsigned i = 0;
      while (i < length && name[i] == component[i])
        ++i;
      // The name must end where the component does, or "ab" would match a node named "abc".
      if (i == length && name[i] == '\0')
        return c;
    }
  return nullptr;
}

// With mount set, finds the deepest node on the path that has a directory mounted and returns the
// path relative to it. If only a is mounted and a/b is a bare node, "a/b/c" gives a and "b/c".
// Without mount, it returns the unmatched part "c" and sets exact to b.
Path Mount_tree::lookup(Path const &path, cxx::Ref_ptr<Mount_tree> *exact,
                        cxx::Ref_ptr<Mount_tree> *mount)
{
  Path p = without_leading_dot(path);
  Path rest = p;  // relative to *mount
  if (mount)
    mount->reset(this);

  // Nodes stay alive during the walk: nothing unlinks them from the tree.
  for (Mount_tree *n = this;;)
    {
      unsigned len = component_length(p);
      Mount_tree *c = n->find_child(p.path, len);
      if (!c)
        {
          // When mount is wanted and the path does not match to its end, exact is left untouched.
          if (mount)
            return rest;
          if (exact)
            exact->reset(n);
          return p;
        }

      n = c;
      advance(p, len);
      skip_separators(p);
      if (mount && c->_mounted)
        {
          mount->reset(c);
          rest = p;
        }
      if (p.empty())
        {
          if (exact)
            exact->reset(c);
          return mount ? rest : p;
        }
    }
}

int Mount_tree::mount_dir(Mount_tree *root, char const *path, cxx::Ref_ptr<File> const &dir,
                         Heap *heap)
{
  if (!path || !dir)
    return -Einval;

  Path p = without_leading_dot(Path::of(path));
  Mount_tree *n = root;
  while (!p.empty())
    {
      unsigned len = component_length(p);
      Mount_tree *c = n->find_child(p.path, len);
      if (!c)
        break;
      n = c;
      advance(p, len);
      skip_separators(p);
    }

  // The whole path names the root or an existing node, and nothing is mounted over those.
  if (p.empty())
    return -Einval;

  _heap = heap;
  // Creates a node for each missing component; only the last one receives the directory.
  do
    {
      unsigned len = component_length(p);
      // Separators are skipped after each component, so a path such as "/a" ends up here on the
      // first pass, before any node is made.
      if (len == 0)
        return -Eexist;

      char *name = static_cast<char *>(heap->malloc(len + 1));
      if (!name)
        return -Enomem;
      for (unsigned i = 0; i < len; ++i)
        name[i] = p.path[i];
      name[len] = '\0';

      Mount_tree *node = new (heap) Mount_tree(name);
      if (!node)
        {
          // No node owns the name yet, so it is freed by hand.
          heap->free(name);
          return -Enomem;
        }
      // The old list moves behind the new node before the node becomes its head; the other way
      // round, the existing children would be lost.
      node->_next_sibling = static_cast<cxx::Ref_ptr<Mount_tree> &&>(n->_first_child);
      n->_first_child.reset(node);
      n = node;

      advance(p, len);
      skip_separators(p);
    }
  while (!p.empty());

  dir->set_mount_link(cxx::Ref_ptr<Mount_tree>(n));
  n->_mounted = dir;
  return 0;
}

}  // namespace Orvel::Vfs
