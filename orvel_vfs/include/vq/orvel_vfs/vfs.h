// The VFS object's calling interface, fixed between libloader, libc and file-system plugins.
//
// The object is published through orvel_env_posix_vfs_ops as a Vfs_ops, which is two
// interface parts, each with its own dispatch table:
//
//   first part (primary), Mapping_ops then Vfs_ops:
//     0 mmap2  1 munmap  2 mremap  3 mprotect  4 msync  5 madvise
//     6, 7 destructor pair (complete, deleting)
//     8 malloc  9 free
//   second part, Fs (a Vfs_ops converted to Fs designates it):
//     0 file_at  1 root_dir  2 get_cwd  3 set_cwd  4 fd_alloc  5 fd_install  6 fd_release
//     7 mount_dir  8 add_fs_type  9 remove_fs_type  10 find_fs_type  11 first_fs_type
//     12 add_factory  13 remove_factory  14 find_factory(int)  15 find_factory(name)
//     16, 17 destructor pair
//
// Table entries follow the declaration order of the virtual functions, a destructor taking
// two; so each class below declares its operations in exactly that order, Mapping_ops ends
// with its destructor, and Vfs_ops adds malloc and free after it. Derived classes must not
// declare further virtual functions of their own. Nothing in the language lets the compiler
// check the order; the guest tests read the entry numbers back from member pointers.
#pragma once

#include <vq/cxx/ref_ptr.h>
#include <vq/orvel_vfs/file.h>
#include <vq/orvel_vfs/types.h>

namespace Orvel::Vfs {

// A file-system type, registered by a plugin: mount() makes a directory of its kind.
class Fs_type
{
public:
  virtual char const *type() const { return _name; }
  virtual int mount(char const *source, unsigned long flags, void const *data,
                    cxx::Ref_ptr<File> *dir) = 0;

  Fs_type *next_fs_type() const noexcept { return _next; }

protected:
  explicit constexpr Fs_type(char const *name) noexcept : _name(name) {}
  ~Fs_type() = default;

private:
  friend class Vfs_impl;
  friend struct Fs_type_layout;

  Fs_type *_next = nullptr;  // the VFS object's list, newest first
  char const *_name;
};

// Turns a capability speaking one protocol into a file.
class Proto_factory
{
public:
  virtual ~Proto_factory() = default;
  // The new file, which takes over `cap`; null when it cannot be made.
  virtual cxx::Ref_ptr<File> create(vq_cap_idx_t cap) = 0;

  int proto() const noexcept { return _proto; }
  char const *proto_name() const noexcept { return _proto_name; }

  void add_ref() noexcept { ++_ref_cnt; }
  int remove_ref() noexcept { return --_ref_cnt; }
  int ref_cnt() const noexcept { return _ref_cnt; }

  Proto_factory(Proto_factory const &) = delete;
  Proto_factory &operator=(Proto_factory const &) = delete;

protected:
  constexpr Proto_factory(int proto, char const *proto_name) noexcept
      : _proto(proto), _proto_name(proto_name) {}

private:
  friend struct Proto_factory_layout;

  int _ref_cnt = 0;
  int _proto;
  char const *_proto_name;  // may be null
};

class Mapping_ops
{
public:
  // Semantics in the memory-mapping manager (vq/orvel_vfs/mmap.h). Results are 0 or a
  // negative error number; mmap2 stores the mapping's address through result, mremap
  // through new_addr (in/out).
  virtual int mmap2(void *addr, size_t len, int prot, int flags, int fd, off_t page_offset,
                    void **result) = 0;
  virtual int munmap(void *addr, size_t len) = 0;
  virtual int mremap(void *old_addr, size_t old_size, size_t new_size, int flags,
                     void **new_addr) = 0;
  virtual int mprotect(void const *addr, size_t len, int prot) = 0;
  virtual int msync(void *addr, size_t len, int flags) = 0;
  virtual int madvise(void *addr, size_t len, int advice) = 0;
  virtual ~Mapping_ops() = default;
};

// What fd_install hands back: the entry's previous file, and 0 or the positive EBADF.
struct Fd_install_result
{
  cxx::Ref_ptr<File> previous;
  int error;
};

class Fs
{
public:
  virtual cxx::Ref_ptr<File> file_at(int fd) = 0;
  virtual cxx::Ref_ptr<File> root_dir() = 0;
  virtual cxx::Ref_ptr<File> get_cwd() { return root_dir(); }
  virtual void set_cwd(cxx::Ref_ptr<File> const &) {}
  virtual int fd_alloc(cxx::Ref_ptr<File> const &f) = 0;
  virtual Fd_install_result fd_install(int fd, cxx::Ref_ptr<File> const &f) = 0;
  virtual cxx::Ref_ptr<File> fd_release(int fd) = 0;
  virtual int mount_dir(char const *path, cxx::Ref_ptr<File> const &dir) = 0;
  virtual int add_fs_type(Fs_type *t) = 0;
  virtual int remove_fs_type(Fs_type *t) = 0;
  virtual Fs_type *find_fs_type(char const *name) = 0;
  virtual Fs_type *first_fs_type() = 0;
  virtual int add_factory(cxx::Ref_ptr<Proto_factory> const &f) = 0;
  virtual int remove_factory(cxx::Ref_ptr<Proto_factory> const &f) = 0;
  virtual cxx::Ref_ptr<Proto_factory> find_factory(int proto) = 0;
  virtual cxx::Ref_ptr<Proto_factory> find_factory(char const *proto_name) = 0;
  virtual ~Fs() = default;

  enum : int { Max_fds = 50 };
};

class Vfs_ops : public Mapping_ops, public Fs
{
public:
  // From the loader heap (before libc's start-up), later from the C library's allocator.
  virtual void *malloc(size_t size) = 0;
  virtual void free(void *p) = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct Proto_factory_layout
{
  static constexpr size_t ref_cnt = __builtin_offsetof(Proto_factory, _ref_cnt);
  static constexpr size_t proto = __builtin_offsetof(Proto_factory, _proto);
  static constexpr size_t proto_name = __builtin_offsetof(Proto_factory, _proto_name);
};
struct Fs_type_layout
{
  static constexpr size_t next = __builtin_offsetof(Fs_type, _next);
  static constexpr size_t name = __builtin_offsetof(Fs_type, _name);
};
#pragma GCC diagnostic pop

// Dispatch table, count, protocol number, name.
static_assert(Proto_factory_layout::ref_cnt == sizeof(void *));
static_assert(Proto_factory_layout::proto == sizeof(void *) + 4);
static_assert(Proto_factory_layout::proto_name == 2 * sizeof(void *));
static_assert(sizeof(Proto_factory) == 3 * sizeof(void *));
// Dispatch table, next, name.
static_assert(Fs_type_layout::next == sizeof(void *));
static_assert(Fs_type_layout::name == 2 * sizeof(void *));
static_assert(sizeof(Fs_type) == 3 * sizeof(void *));
// The second part follows the first part's table pointer.
static_assert(sizeof(Vfs_ops) == 2 * sizeof(void *));

}  // namespace Orvel::Vfs

// The VFS object of the program, set once by libloader's start-up.
extern "C" Orvel::Vfs::Vfs_ops *orvel_env_posix_vfs_ops;
