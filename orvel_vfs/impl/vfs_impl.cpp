// The VFS object: descriptor table, working directory, mounts, file-system types,
// protocol factories, and the memory-mapping operations on its pool.
#include <vq/orvel_vfs/loader.h>
#include <vq/orvel_vfs/vfs_impl.h>

#include "fs_plugin.h"
#include "internal.h"

extern "C" {
// Null until orvel_vfs_init has run setup; from then on it points at the one VFS object.
Orvel::Vfs::Vfs_ops *orvel_env_posix_vfs_ops = nullptr;
}

namespace Orvel::Vfs {

namespace {

// Highest valid descriptor. Checks compare it with the descriptor cast to unsigned, so one
// comparison also rejects negative values: -1 becomes 4294967295.
constexpr unsigned Last_fd = Fs::Max_fds - 1;

// Mount nodes and their names come from the VFS object's heap.
class Vfs_heap final : public Heap
{
public:
  void *malloc(size_t size) override { return Vfs_impl::get().malloc(size); }
  void free(void *p) override { Vfs_impl::get().free(p); }
};

Vfs_heap vfs_heap;

// Callback through which the mapping code looks up descriptors. The void pointer must be the
// Vfs_impl pointer that mmap_context puts next to it, since the cast is unchecked.
cxx::Ref_ptr<File> file_at_of(void *vfs, int fd)
{
  return static_cast<Vfs_impl *>(vfs)->file_at(fd);
}

}  // namespace

Vfs_impl *Vfs_impl::_instance;

Vfs_impl::Vfs_impl(orvel_env_record const *env) noexcept : _root_dir(env)
{
  // Assigning to a Ref_ptr releases its old target, so each entry must be a constructed null
  // pointer before setup or fd_alloc stores into it.
  for (unsigned i = 0; i < Max_fds; ++i)
    new (&_fds[i], Impl::In_place{}) cxx::Ref_ptr<File>();
  _instance = this;
}

void Vfs_impl::setup(File *console) noexcept
{
  // Holds a reference while the entries are filled. Descriptors 0 to 2 then share one console,
  // each with its own count, so closing one leaves the other two working.
  cxx::Ref_ptr<File> c(console);
  for (int fd = 0; fd < 3; ++fd)
    _fds[fd] = c;
  cxx::Ref_ptr<File> root(&_root_dir);
  // Node and directory refer to each other: the node has the root mounted, and the root's link
  // lets File::openat start in the mount tree. Both are members of this object, so the cycle leaks
  // nothing.
  _root_node.set_mounted(root);
  _root_dir.set_mount_link(cxx::Ref_ptr<Mount_tree>(&_root_node));
  _cwd = root;
}

// ------------------------------------------------------------------ memory mapping

Mmap::Context Vfs_impl::mmap_context() noexcept
{
  // Built anew for each operation, but it carries pointers to the members, so changes to the pool
  // persist between calls.
  return Mmap::Context{&_eager, &_pool, env(), file_at_of, this};
}

int Vfs_impl::mmap2(void *addr, size_t len, int prot, int flags, int fd, off_t page_offset,
                    void **result)
{
  return Mmap::mmap2(mmap_context(), addr, len, prot, flags, fd, page_offset, result);
}

int Vfs_impl::munmap(void *addr, size_t len)
{
  return Mmap::munmap(mmap_context(), addr, len);
}

int Vfs_impl::mremap(void *old_addr, size_t old_size, size_t new_size, int flags, void **new_addr)
{
  return Mmap::mremap(mmap_context(), old_addr, old_size, new_size, flags, new_addr);
}

int Vfs_impl::mprotect(void const *addr, size_t len, int prot)
{
  return Mmap::mprotect(mmap_context(), addr, len, prot);
}

int Vfs_impl::msync(void *addr, size_t len, int flags)
{
  return Mmap::msync(mmap_context(), addr, len, flags);
}

int Vfs_impl::madvise(void *addr, size_t len, int advice)
{
  return Mmap::madvise(mmap_context(), addr, len, advice);
}

// ------------------------------------------------------------------ heap

void *Vfs_impl::malloc(size_t size)
{
  // Without an allocator the result is null, which add_factory reports as -ENOMEM.
  return _dl_malloc ? _dl_malloc(size) : nullptr;
}

void Vfs_impl::free(void *p)
{
  if (p && _dl_free)
    _dl_free(p);
}

// ------------------------------------------------------------------ descriptors

cxx::Ref_ptr<File> Vfs_impl::file_at(int fd)
{
  if (unsigned(fd) > Last_fd)
    return nullptr;
  return _fds[fd];
}

cxx::Ref_ptr<File> Vfs_impl::root_dir()
{
  return cxx::Ref_ptr<File>(&_root_dir);
}

cxx::Ref_ptr<File> Vfs_impl::get_cwd()
{
  return _cwd;
}

void Vfs_impl::set_cwd(cxx::Ref_ptr<File> const &dir)
{
  // A null directory is ignored, so the working directory set up at start cannot be cleared.
  if (!dir || &dir == &_cwd)
    return;
  _cwd = dir;
}

int Vfs_impl::fd_alloc(cxx::Ref_ptr<File> const &f)
{
  // An empty entry below the mark would break the invariant that every descriptor below
  // it is in use.
  if (!f)
    return -Einval;
  // Everything below the mark is in use, so the search for the lowest free descriptor can start
  // there. With the mark at 0 and 0 to 2 taken by the console, it yields 3 and moves the mark to
  // 4.
  unsigned i = unsigned(_low_water);
  while (i <= Last_fd && _fds[i])
    ++i;
  if (i > Last_fd)
    return -Emfile;
  _low_water = int(i + 1);
  _fds[i] = f;
  return int(i);
}

Fd_install_result Vfs_impl::fd_install(int fd, cxx::Ref_ptr<File> const &f)
{
  if (unsigned(fd) > Last_fd)
    return {nullptr, Ebadf};
  // Moves the old file out to the caller instead of dropping it here, so its destructor cannot run
  // before the new file is in the entry.
  Fd_install_result r{static_cast<cxx::Ref_ptr<File> &&>(_fds[fd]), 0};
  _fds[fd] = f;
  // Callers install files, never null; should one empty an entry, the mark must cover it.
  if (!f && fd < _low_water)
    _low_water = fd;
  return r;
}

cxx::Ref_ptr<File> Vfs_impl::fd_release(int fd)
{
  if (unsigned(fd) > Last_fd || !_fds[fd])
    return nullptr;
  // Moving leaves the entry null, which marks it free; the caller receives the table's reference.
  cxx::Ref_ptr<File> f(static_cast<cxx::Ref_ptr<File> &&>(_fds[fd]));
  // Lowers the mark to the freed slot so that it is reused first: with the mark at 6, releasing 4
  // makes 4 the next descriptor, while releasing 7 leaves the mark alone.
  if (fd < _low_water)
    _low_water = fd;
  return f;
}

// ------------------------------------------------------------------ mounts and types

int Vfs_impl::mount_dir(char const *path, cxx::Ref_ptr<File> const &dir)
{
  return Mount_tree::mount_dir(&_root_node, path, dir, &vfs_heap);
}

Fs_type *Vfs_impl::find_registered(char const *name) noexcept
{
  for (Fs_type *t = _fs_types; t; t = t->_next)
    if (Impl::str_eq(t->type(), name))
      return t;
  return nullptr;
}

int Vfs_impl::add_fs_type(Fs_type *t)
{
  if (!t)
    return -Einval;
  // Type names stay unique, so a lookup does not depend on registration order.
  if (find_registered(t->type()))
    return -Eexist;
  // The list links through the type object itself and takes no ownership, so the object must
  // outlive its registration.
  t->_next = _fs_types;
  _fs_types = t;
  return 0;
}

int Vfs_impl::remove_fs_type(Fs_type *t)
{
  if (!t)
    return -Einval;
  // Walks the links rather than the nodes, so removing the head needs no special case.
  for (Fs_type **p = &_fs_types; *p; p = &(*p)->_next)
    if (*p == t)
      {
        *p = t->_next;
        t->_next = nullptr;
        return 0;
      }
  return -Enoent;
}

Fs_type *Vfs_impl::find_fs_type(char const *name)
{
  if (!name)
    return nullptr;
  if (Fs_type *t = find_registered(name))
    return t;
  // A plugin for the type registers it while it loads; it may register other names only.
  Impl::load_fs_plugin(name);
  return find_registered(name);
}

Fs_type *Vfs_impl::first_fs_type()
{
  return _fs_types;
}

// ------------------------------------------------------------------ factories

int Vfs_impl::add_factory(cxx::Ref_ptr<Proto_factory> const &f)
{
  if (!f)
    return -Einval;
  void *m = malloc(sizeof(Factory_node));
  if (!m)
    return -Enomem;
  // The node keeps its own reference to the factory. Its back pointer holds the address of the
  // link that points to it, here the list head.
  Factory_node *n = new (m, Impl::In_place{}) Factory_node{_factories, &_factories, f};
  // The old head is now reached through the new node's next field, so its back pointer must
  // follow, or removing it later would overwrite the wrong link.
  if (_factories)
    _factories->back = &n->next;
  _factories = n;
  return 0;
}

int Vfs_impl::remove_factory(cxx::Ref_ptr<Proto_factory> const &f)
{
  for (Factory_node *n = _factories; n; n = n->next)
    if (n->factory == f)
      {
        *n->back = n->next;
        if (n->next)
          n->next->back = n->back;
        // The memory came from malloc, so the destructor is called by hand to drop the factory
        // reference before the node is freed.
        n->~Factory_node();
        free(n);
        return 0;
      }
  return -Enoent;
}

cxx::Ref_ptr<Proto_factory> Vfs_impl::find_factory(int proto)
{
  // New nodes go in at the head, so when two factories serve the same protocol the one added last
  // wins.
  for (Factory_node *n = _factories; n; n = n->next)
    if (n->factory->proto() == proto)
      return n->factory;
  return nullptr;
}

cxx::Ref_ptr<Proto_factory> Vfs_impl::find_factory(char const *proto_name)
{
  if (!proto_name)
    return nullptr;
  // A factory may have no protocol name; it is skipped here and can be found only by number.
  for (Factory_node *n = _factories; n; n = n->next)
    if (n->factory->proto_name() && Impl::str_eq(n->factory->proto_name(), proto_name))
      return n->factory;
  return nullptr;
}

}  // namespace Orvel::Vfs
