// The VFS object: descriptor table, working directory, mount-tree root with the built-in
// root directory, file-system types, protocol factories and the anonymous-memory pool.
//
// One static instance, built by orvel_vfs_init and never destroyed. No lock protects its
// state: the start-up runs before a second thread exists.
#pragma once

#include <vq/cxx/ref_ptr.h>
#include <vq/orvel_vfs/builtin.h>
#include <vq/orvel_vfs/mmap.h>
#include <vq/orvel_vfs/mount_tree.h>
#include <vq/orvel_vfs/vfs.h>

namespace Orvel::Vfs {

class Vfs_impl final : public Vfs_ops
{
public:
  explicit Vfs_impl(orvel_env_record const *env) noexcept;

  // Mapping_ops: the memory-mapping manager's functions on this object's state.
  int mmap2(void *addr, size_t len, int prot, int flags, int fd, off_t page_offset,
            void **result) override;
  int munmap(void *addr, size_t len) override;
  int mremap(void *old_addr, size_t old_size, size_t new_size, int flags,
             void **new_addr) override;
  int mprotect(void const *addr, size_t len, int prot) override;
  int msync(void *addr, size_t len, int flags) override;
  int madvise(void *addr, size_t len, int advice) override;
  ~Vfs_impl() override {}

  void *malloc(size_t size) override;
  void free(void *p) override;

  // Fs.
  cxx::Ref_ptr<File> file_at(int fd) override;
  cxx::Ref_ptr<File> root_dir() override;
  cxx::Ref_ptr<File> get_cwd() override;
  void set_cwd(cxx::Ref_ptr<File> const &dir) override;
  int fd_alloc(cxx::Ref_ptr<File> const &f) override;
  Fd_install_result fd_install(int fd, cxx::Ref_ptr<File> const &f) override;
  cxx::Ref_ptr<File> fd_release(int fd) override;
  int mount_dir(char const *path, cxx::Ref_ptr<File> const &dir) override;
  int add_fs_type(Fs_type *t) override;
  int remove_fs_type(Fs_type *t) override;
  Fs_type *find_fs_type(char const *name) override;
  Fs_type *first_fs_type() override;
  int add_factory(cxx::Ref_ptr<Proto_factory> const &f) override;
  int remove_factory(cxx::Ref_ptr<Proto_factory> const &f) override;
  cxx::Ref_ptr<Proto_factory> find_factory(int proto) override;
  cxx::Ref_ptr<Proto_factory> find_factory(char const *proto_name) override;

  // The rest of start-up once the object stands: the console on 0, 1 and 2, the root
  // linked with its mount node and made the working directory.
  void setup(File *console) noexcept;

  orvel_env_record const *env() const noexcept { return _root_dir.env(); }
  Cap_root_dir &root() noexcept { return _root_dir; }

  // The object is static.
  static void operator delete(void *) noexcept {}

  // The program's VFS object; valid after orvel_vfs_init.
  static Vfs_impl &get() noexcept { return *_instance; }

private:
  friend struct Vfs_impl_layout;

  // Set by the constructor; private to the module that holds the VFS core.
  __attribute__((visibility("hidden"))) static Vfs_impl *_instance;

  struct Factory_node
  {
    Factory_node *next;
    Factory_node **back;  // the previous node's next field, or the list head
    cxx::Ref_ptr<Proto_factory> factory;
  };

  Mmap::Context mmap_context() noexcept;
  Fs_type *find_registered(char const *name) noexcept;

  unsigned char _eager = 1;
  Mount_tree _root_node;
  Cap_root_dir _root_dir;
  cxx::Ref_ptr<File> _cwd;
  int _low_water = 0;
  // Emptied one by one by the constructor: a default-initialised array of this size would
  // be cleared with a call of memset, which the freestanding core does not have.
  union
  {
    cxx::Ref_ptr<File> _fds[Max_fds];
  };
  Fs_type *_fs_types = nullptr;
  Factory_node *_factories = nullptr;
  Mmap::Pool _pool{};
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct Vfs_impl_layout
{
  static constexpr size_t eager = __builtin_offsetof(Vfs_impl, _eager);
  static constexpr size_t root_node = __builtin_offsetof(Vfs_impl, _root_node);
  static constexpr size_t root_dir = __builtin_offsetof(Vfs_impl, _root_dir);
  static constexpr size_t cwd = __builtin_offsetof(Vfs_impl, _cwd);
  static constexpr size_t low_water = __builtin_offsetof(Vfs_impl, _low_water);
  static constexpr size_t fds = __builtin_offsetof(Vfs_impl, _fds);
  static constexpr size_t fs_types = __builtin_offsetof(Vfs_impl, _fs_types);
  static constexpr size_t factories = __builtin_offsetof(Vfs_impl, _factories);
  static constexpr size_t pool = __builtin_offsetof(Vfs_impl, _pool);
};
#pragma GCC diagnostic pop

// The two table pointers, then the state in declaration order.
static_assert(Vfs_impl_layout::eager == 2 * sizeof(void *));
static_assert(Vfs_impl_layout::root_node == 3 * sizeof(void *));
static_assert(Vfs_impl_layout::root_dir == Vfs_impl_layout::root_node + sizeof(Mount_tree));
static_assert(Vfs_impl_layout::cwd == Vfs_impl_layout::root_dir + sizeof(Cap_root_dir));
static_assert(Vfs_impl_layout::low_water == Vfs_impl_layout::cwd + sizeof(void *));
static_assert(Vfs_impl_layout::fds == Vfs_impl_layout::low_water + sizeof(void *));
static_assert(Vfs_impl_layout::fs_types == Vfs_impl_layout::fds + Fs::Max_fds * sizeof(void *));
static_assert(Vfs_impl_layout::factories == Vfs_impl_layout::fs_types + sizeof(void *));
static_assert(Vfs_impl_layout::pool == Vfs_impl_layout::factories + sizeof(void *));
static_assert(sizeof(Mmap::Pool) == 3 * sizeof(void *));
static_assert(sizeof(Vfs_impl) == Vfs_impl_layout::pool + sizeof(Mmap::Pool));

}  // namespace Orvel::Vfs
