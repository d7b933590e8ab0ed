// The mount tree: joins directories of different origin into one name space.
//
// Resolving a path walks the tree component by component as far as its nodes reach; the rest
// goes to the directory mounted at the deepest node passed (or to the starting directory).
// No parent-directory handling and no link following happen here: ".." and link names are
// ordinary names for the directory that receives them.
#pragma once

#include <vq/cxx/ref_ptr.h>
#include <vq/orvel_vfs/types.h>

namespace Orvel::Vfs {

class File;

// A piece of a NUL-terminated path. Components end at a NUL or a '/'; the length tells where
// the path ends when separators are skipped.
struct Path
{
  char const *path;
  unsigned length;

  static Path of(char const *s) noexcept
  {
    unsigned n = 0;
    while (s[n])
      ++n;
    return Path{s, n};
  }

  bool empty() const noexcept { return length == 0; }
};

// Memory for mount nodes and their names: the VFS object's heap.
class Heap
{
public:
  virtual void *malloc(size_t size) = 0;
  virtual void free(void *p) = 0;

protected:
  ~Heap() = default;
};

class Mount_tree
{
public:
  // The root node: no name, no children, nothing mounted yet. It is part of the VFS object,
  // whose root directory holds a count on it for good, so it is never freed.
  constexpr Mount_tree() noexcept = default;
  virtual ~Mount_tree();

  Mount_tree(Mount_tree const &) = delete;
  Mount_tree &operator=(Mount_tree const &) = delete;

  // Walks from this node. `mount`, if requested, receives the deepest node on the path with a
  // mounted file (this node when none has one), and the result is the rest after it; `exact`
  // receives the node at which the whole path ends. With `mount` not requested, `exact`
  // receives the deepest node reached and the result is the rest after that node. Either
  // output may be null. A leading "." component is dropped first.
  Path lookup(Path const &path, cxx::Ref_ptr<Mount_tree> *exact,
              cxx::Ref_ptr<Mount_tree> *mount);

  // Grafts `dir` at `path` below `root`, creating the missing nodes from `heap`: -EINVAL when
  // the node exists already (or the path is empty), -EEXIST for an empty component where
  // creation starts (a leading '/'), -ENOMEM when the heap fails. Nodes created before a
  // failure stay as inner nodes. On success the new node mounts `dir` and becomes its link.
  //
  // Freed nodes go back to the heap of the latest call: a program has one VFS object, and
  // every node comes from its heap.
  static int mount_dir(Mount_tree *root, char const *path, cxx::Ref_ptr<File> const &dir,
                       Heap *heap);

  char const *name() const noexcept { return _name; }
  Mount_tree *first_child() const noexcept { return _first_child.get(); }
  Mount_tree *next_sibling() const noexcept { return _next_sibling.get(); }
  cxx::Ref_ptr<File> const &mounted() const noexcept { return _mounted; }
  void set_mounted(cxx::Ref_ptr<File> const &dir) noexcept;

  void add_ref() noexcept { ++_ref_cnt; }
  int remove_ref() noexcept { return --_ref_cnt; }
  int ref_cnt() const noexcept { return _ref_cnt; }

  // Heap nodes: a non-throwing allocation, so a failed one yields a null node.
  static void *operator new(size_t size, Heap *heap) noexcept { return heap->malloc(size); }
  static void operator delete(void *p) noexcept;

private:
  friend struct Mount_tree_layout;

  explicit Mount_tree(char *name) noexcept : _name(name) {}
  Mount_tree *find_child(char const *component, unsigned length) const noexcept;

  static Heap *_heap;

  int _ref_cnt = 0;
  char *_name = nullptr;  // heap copy; null for the root
  cxx::Ref_ptr<Mount_tree> _first_child;  // newest first
  cxx::Ref_ptr<Mount_tree> _next_sibling;
  cxx::Ref_ptr<File> _mounted;  // null for an inner node
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct Mount_tree_layout
{
  static constexpr size_t ref_cnt = __builtin_offsetof(Mount_tree, _ref_cnt);
  static constexpr size_t name = __builtin_offsetof(Mount_tree, _name);
  static constexpr size_t first_child = __builtin_offsetof(Mount_tree, _first_child);
  static constexpr size_t next_sibling = __builtin_offsetof(Mount_tree, _next_sibling);
  static constexpr size_t mounted = __builtin_offsetof(Mount_tree, _mounted);
};
#pragma GCC diagnostic pop

// Heap nodes are 48 bytes: dispatch table, count, name, first child, next sibling, mounted.
static_assert(sizeof(void *) != 8 || sizeof(Mount_tree) == 48, "mount node is 48 bytes");
static_assert(Mount_tree_layout::ref_cnt == sizeof(void *));
static_assert(Mount_tree_layout::name == 2 * sizeof(void *));
static_assert(Mount_tree_layout::first_child == 3 * sizeof(void *));
static_assert(Mount_tree_layout::next_sibling == 4 * sizeof(void *));
static_assert(Mount_tree_layout::mounted == 5 * sizeof(void *));

}  // namespace Orvel::Vfs

// A node holds its mounted file by value of the count, so users of nodes need File complete.
#include <vq/orvel_vfs/file.h>
