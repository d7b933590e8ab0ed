// A directory's entries, in the order they were made (the listing order).
#include <errno.h>
#include <string.h>

#include "tmpfs.h"

namespace Tmpfs {

// Keeps the entries as a singly linked list, with _last at the link the next new entry is hung on,
// so that insert appends without a walk. Each entry holds one count on its node: insert and
// replace take it, while replace and remove hand the old entry's count to the caller, who has to
// drop it. A directory made without a parent is its own parent, which is where contains stops
// climbing.
Dir_node::Dir_node(Fs &fs, mode_t mode, Dir_node *parent) noexcept
: Node(fs, Directory, mode), _parent(parent ? parent : this)
{
  nlink = 2;
}

Dir_node::~Dir_node()
{
  while (Entry *e = _first)
    {
      _first = e->next;
      e->node->drop();
      free(e);
    }
}

off64_t Dir_node::size() const noexcept
{
  // The 2 counts "." and "..", which have no Entry: three entries give (2 + 3) * 32 = 160.
  off64_t n = 2;
  for (Entry const *e = _first; e; e = e->next)
    ++n;
  return n * 32;
}

Node *Dir_node::find(char const *name, size_t len) const noexcept
{
  for (Entry const *e = _first; e; e = e->next)
    if (strncmp(e->name, name, len) == 0 && e->name[len] == 0)
      return e->node;
  return nullptr;
}

int Dir_node::insert(char const *name, size_t len, Node *node) noexcept
{
  Entry *e = static_cast<Entry *>(malloc(sizeof(Entry) + len + 1));
  if (!e)
    return -ENOMEM;
  e->next = nullptr;
  e->node = node;
  memcpy(e->name, name, len);
  e->name[len] = 0;
  node->add_ref();
  *_last = e;
  _last = &e->next;
  touch_modify();
  return 0;
}

Node *Dir_node::replace(char const *name, size_t len, Node *node) noexcept
{
  for (Entry *e = _first; e; e = e->next)
    if (strncmp(e->name, name, len) == 0 && e->name[len] == 0)
      {
        Node *old = e->node;
        node->add_ref();
        e->node = node;
        touch_modify();
        return old;
      }
  return nullptr;
}

Node *Dir_node::remove(char const *name, size_t len) noexcept
{
  for (Entry **p = &_first; *p; p = &(*p)->next)
    {
      Entry *e = *p;
      if (strncmp(e->name, name, len) != 0 || e->name[len] != 0)
        continue;
      *p = e->next;
      // Without this, _last would point into the entry freed below; when the only entry goes, it
      // returns to &_first.
      if (_last == &e->next)
        _last = p;
      Node *n = e->node;
      free(e);
      touch_modify();
      return n;
    }
  return nullptr;
}

Dir_node::Entry const *Dir_node::entry_at(long index) const noexcept
{
  Entry const *e = _first;
  for (long i = 2; e && i < index; ++i)
    e = e->next;
  return index >= 2 ? e : nullptr;
}

bool Dir_node::contains(Dir_node const *d) const noexcept
{
  for (; d; d = d->parent() == d ? nullptr : d->parent())
    if (d == this)
      return true;
  return false;
}

}  // namespace Tmpfs
