// The file object: the one contract between the VFS object and the C library on one side and
// file implementations (built-in ones and those of plugins) on the other.
//
// A File is five interface parts laid out one after another, each with its own dispatch table
// (destructor pair first, then the operations in the order below), followed by the reference
// count and the link into the mount tree. That layout and the operation order are the calling
// interface with plugins: append nothing to the parts and reorder nothing.
#pragma once

#include <vq/cxx/ref_ptr.h>
#include <vq/orvel_vfs/types.h>
#include <vq/orvel_vfs/mount_tree.h>

namespace Orvel::Vfs {

class File;

class Generic_file
{
public:
  enum Ready_type { Ready_read = 0, Ready_write = 1, Ready_except = 2 };

  virtual ~Generic_file() = default;
  virtual int unlock_all_locks() = 0;
  virtual int fstat64(struct stat64 *buf) const = 0;
  virtual int fchmod(mode_t mode) = 0;
  virtual int get_status_flags() const = 0;
  virtual int set_status_flags(long flags) = 0;
  virtual int utime(struct utimbuf const *times) = 0;
  virtual int utimes(struct timeval const *times) = 0;
  virtual ssize_t readlink(char *buf, size_t size) = 0;
  virtual int check_ready(Ready_type type) = 0;  // non-zero: ready
};

class Io_file
{
public:
  virtual ~Io_file() = default;
  virtual vq_cap_idx_t backing_ds() const = 0;  // dataspace selector
  virtual ssize_t readv(struct iovec const *iov, int count) = 0;
  virtual ssize_t writev(struct iovec const *iov, int count) = 0;
  virtual ssize_t preadv(struct iovec const *iov, int count, off64_t offset) = 0;
  virtual ssize_t pwritev(struct iovec const *iov, int count, off64_t offset) = 0;
  virtual off64_t lseek64(off64_t offset, int whence) = 0;
  virtual int ftruncate64(off64_t length) = 0;
  virtual int fsync() const = 0;
  virtual int fdatasync() const = 0;
  // Record locks; nothing in the runtime calls these two yet.
  virtual int lock_query(struct flock64 *lock) = 0;
  virtual int lock_set(struct flock64 const *lock, bool wait) = 0;
};

class Dir_file
{
public:
  virtual ~Dir_file() = default;
  virtual int faccessat(char const *path, int mode, int flags) = 0;
  virtual int mkdir(char const *path, mode_t mode) = 0;
  virtual int unlink(char const *path) = 0;
  virtual int rename(char const *old_path, char const *new_path) = 0;
  virtual int link(char const *old_path, char const *new_path) = 0;
  virtual int symlink(char const *old_path, char const *new_path) = 0;
  virtual int rmdir(char const *path) = 0;
  virtual int openat(char const *path, int flags, mode_t mode, cxx::Ref_ptr<File> *out) = 0;
  virtual ssize_t getdents(char *buf, size_t size) = 0;
  virtual int fchmodat(char const *path, mode_t mode, int flags) = 0;
  virtual int utimensat(char const *path, struct timespec const times[2], int flags) = 0;
  // Looks up one path in this directory, below any mount: the operation implementations give.
  virtual int get_entry(char const *path, int flags, mode_t mode, cxx::Ref_ptr<File> *out) = 0;
};

class Ctl_file
{
public:
  virtual ~Ctl_file() = default;
  virtual int ioctl(unsigned long request, va_list args) = 0;
};

class Sock_file
{
public:
  virtual ~Sock_file() = default;
  virtual int bind(struct sockaddr const *addr, socklen_t len) = 0;
  virtual int connect(struct sockaddr const *addr, socklen_t len) = 0;
  virtual ssize_t send(void const *buf, size_t len, int flags) = 0;
  virtual ssize_t recv(void *buf, size_t len, int flags) = 0;
  virtual ssize_t sendto(void const *buf, size_t len, int flags, struct sockaddr const *to,
                         socklen_t to_len) = 0;
  virtual ssize_t recvfrom(void *buf, size_t len, int flags, struct sockaddr *from,
                           socklen_t *from_len) = 0;
  virtual ssize_t sendmsg(struct msghdr const *msg, int flags) = 0;
  virtual ssize_t recvmsg(struct msghdr *msg, int flags) = 0;
  virtual int getsockopt(int level, int name, void *value, socklen_t *len) = 0;
  virtual int setsockopt(int level, int name, void const *value, socklen_t len) = 0;
  virtual int listen(int backlog) = 0;
  virtual int accept(struct sockaddr *addr, socklen_t *len) = 0;  // the new descriptor
  virtual int shutdown(int how) = 0;
  virtual int getsockname(struct sockaddr *addr, socklen_t *len) = 0;
  virtual int getpeername(struct sockaddr *addr, socklen_t *len) = 0;
};

class File : public Generic_file, public Io_file, public Dir_file, public Ctl_file, public Sock_file
{
public:
  ~File() override = default;

  // Resolves `path` relative to this file: through the mount tree when the file has a link
  // into it, then by get_entry of the directory reached. Declared after the Generic_file
  // operations, so it is also the next entry of the first part's table.
  int openat(char const *path, int flags, mode_t mode, cxx::Ref_ptr<File> *out) override;

  void add_ref() noexcept { ++_ref_cnt; }
  int remove_ref() noexcept { return --_ref_cnt; }
  int ref_cnt() const noexcept { return _ref_cnt; }

  // The node this file was reached through, or null.
  cxx::Ref_ptr<Mount_tree> const &mount_link() const noexcept { return _mount_link; }
  void set_mount_link(cxx::Ref_ptr<Mount_tree> const &node) noexcept { _mount_link = node; }

  File(File const &) = delete;
  File &operator=(File const &) = delete;

protected:
  File() noexcept = default;

private:
  friend struct File_layout;

  int _ref_cnt = 0;
  cxx::Ref_ptr<Mount_tree> _mount_link;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct File_layout
{
  static constexpr size_t ref_cnt = __builtin_offsetof(File, _ref_cnt);
  static constexpr size_t mount_link = __builtin_offsetof(File, _mount_link);
};
#pragma GCC diagnostic pop

// Five dispatch-table pointers, then the count, then the link at the next pointer boundary.
static_assert(File_layout::ref_cnt == 5 * sizeof(void *));
static_assert(File_layout::mount_link == 6 * sizeof(void *));
static_assert(sizeof(File) == 7 * sizeof(void *));

// Every operation with its result for files that do not support it; implementations derive
// from this and override what they support. openat stays File::openat.
class Be_file : public File
{
public:
  Be_file() noexcept = default;
  ~Be_file() override = default;

  int unlock_all_locks() override;                            // 0
  int fstat64(struct stat64 *buf) const override;             // -EINVAL
  int fchmod(mode_t mode) override;                           // -EINVAL
  int get_status_flags() const override;                      // 0
  int set_status_flags(long flags) override;                  // 0
  int utime(struct utimbuf const *times) override;            // -EROFS
  int utimes(struct timeval const *times) override;           // -EROFS
  ssize_t readlink(char *buf, size_t size) override;          // -EINVAL
  int check_ready(Ready_type type) override;                  // 0: never ready

  vq_cap_idx_t backing_ds() const override;                   // VQ_INVALID_CAP
  ssize_t readv(struct iovec const *iov, int count) override; // -EISDIR
  ssize_t writev(struct iovec const *iov, int count) override;
  ssize_t preadv(struct iovec const *iov, int count, off64_t offset) override;
  ssize_t pwritev(struct iovec const *iov, int count, off64_t offset) override;
  off64_t lseek64(off64_t offset, int whence) override;       // -ESPIPE
  int ftruncate64(off64_t length) override;                   // -EINVAL
  int fsync() const override;                                 // -EINVAL
  int fdatasync() const override;                             // -EINVAL
  int lock_query(struct flock64 *lock) override;              // -ENOLCK
  int lock_set(struct flock64 const *lock, bool wait) override;

  int faccessat(char const *path, int mode, int flags) override;  // -ENOTDIR
  int mkdir(char const *path, mode_t mode) override;
  int unlink(char const *path) override;
  int rename(char const *old_path, char const *new_path) override;
  int link(char const *old_path, char const *new_path) override;
  int symlink(char const *old_path, char const *new_path) override;  // -EPERM
  int rmdir(char const *path) override;                              // -ENOTDIR
  ssize_t getdents(char *buf, size_t size) override;
  int fchmodat(char const *path, mode_t mode, int flags) override;
  int utimensat(char const *path, struct timespec const times[2], int flags) override;  // -EROFS
  int get_entry(char const *path, int flags, mode_t mode, cxx::Ref_ptr<File> *out) override;  // -ENOTDIR

  int ioctl(unsigned long request, va_list args) override;    // -EINVAL

  int bind(struct sockaddr const *addr, socklen_t len) override;  // all -ENOTSOCK
  int connect(struct sockaddr const *addr, socklen_t len) override;
  ssize_t send(void const *buf, size_t len, int flags) override;
  ssize_t recv(void *buf, size_t len, int flags) override;
  ssize_t sendto(void const *buf, size_t len, int flags, struct sockaddr const *to,
                 socklen_t to_len) override;
  ssize_t recvfrom(void *buf, size_t len, int flags, struct sockaddr *from,
                   socklen_t *from_len) override;
  ssize_t sendmsg(struct msghdr const *msg, int flags) override;
  ssize_t recvmsg(struct msghdr *msg, int flags) override;
  int getsockopt(int level, int name, void *value, socklen_t *len) override;
  int setsockopt(int level, int name, void const *value, socklen_t len) override;
  int listen(int backlog) override;
  int accept(struct sockaddr *addr, socklen_t *len) override;
  int shutdown(int how) override;
  int getsockname(struct sockaddr *addr, socklen_t *len) override;
  int getpeername(struct sockaddr *addr, socklen_t *len) override;
};

namespace file_detail {
template <class T> struct Id { using type = T; };
template <class T> inline constexpr bool is_part = false;
template <> inline constexpr bool is_part<Generic_file> = true;
template <> inline constexpr bool is_part<Io_file> = true;
template <> inline constexpr bool is_part<Dir_file> = true;
template <> inline constexpr bool is_part<Ctl_file> = true;
template <> inline constexpr bool is_part<Sock_file> = true;
}

// Whether `part` leaves operation `op` at its Be_file default, e.g.
//   is_be_default(f.get(), &Io_file::readv)
// The C library answers such calls with the default's error without calling the file.
//
// The entry `part`'s dispatch table holds for `op` is compared with the entry a plain Be_file
// holds in the same part's table. Every class that inherits the default from Be_file shares
// that entry: Be_file's own function for the first part, and for the other parts Be_file's
// adjustment thunk, which depends only on the part's offset within Be_file. An override, or
// a class implementing File directly, has an entry of its own. All tables and thunks of
// Be_file live in libloader (its defaults are out of line there, which makes libloader emit
// them), and every module resolves them to that one copy, so the comparison works across
// modules. Reading an entry uses GCC's bound member-function extraction.
//
// For openat (Dir_file), the "default" is File::openat itself: call it regardless.
template <class Fn, class Part>
inline bool is_be_default(typename file_detail::Id<Part>::type const *part, Fn Part::*op) noexcept
{
  static_assert(file_detail::is_part<Part>, "op must be an operation of one interface part");
  Be_file reference;
  Part *self = const_cast<Part *>(part);
  Part *dflt = &reference;
  // Hidden from the optimiser, so that the default's entry is read from Be_file's table at
  // run time rather than named as a symbol (a thunk's name would cost each module that uses
  // this a symbol lookup at start-up).
  __asm__("" : "+r"(dflt));
#if defined(__clang__) && defined(__x86_64__)
  // Clang (the host fuzz build) has no bound member-function extraction: read the entry as
  // the x86-64 C++ ABI lays out a member-function pointer (an odd word is 1 + the entry's
  // offset in the dispatch table, after the adjustment of the object pointer).
  struct Rep
  {
    __UINTPTR_TYPE__ ptr;
    __PTRDIFF_TYPE__ adj;
  } r;
  static_assert(sizeof op == sizeof r);
  __builtin_memcpy(&r, &op, sizeof r);
  auto entry = [&r](Part *obj) {
    if (!(r.ptr & 1))
      return r.ptr;
    char *table = *reinterpret_cast<char **>(reinterpret_cast<char *>(obj) + r.adj);
    return *reinterpret_cast<__UINTPTR_TYPE__ *>(table + r.ptr - 1);
  };
  return entry(self) == entry(dflt);
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
  return reinterpret_cast<void (*)()>(self->*op) == reinterpret_cast<void (*)()>(dflt->*op);
#pragma GCC diagnostic pop
#endif
}

}  // namespace Orvel::Vfs
