// The built-in file systems: the environment's named capabilities as the root directory,
// namespaces as directories, dataspaces as read-only files, and the factories that turn a
// capability into the file for its protocol.
//
// A name below the root is looked up in the capability of that name as a namespace; what
// comes back becomes a Name_dir, a Ds_file or a Log_stream, by the protocol the object
// reports through the meta protocol.
#pragma once

#include <vq/orvel_vfs/file.h>
#include <vq/orvel_vfs/vfs.h>
#include <vq/sys/env.h>

namespace Orvel::Vfs {

// A file made from a capability, or the error why not.
struct Cap_file
{
  cxx::Ref_ptr<File> file;
  int error;
};

// Asks `cap` for its protocol (meta protocol, interface 0) and has the factory registered
// for it in `fs` (by number, then by name) make the file, which takes over the capability.
// -ENOPROTOOPT: no usable answer; -EPROTO: no factory; -ENOMEM: the factory failed.
Cap_file cap_to_file(Fs &fs, vq_cap_idx_t cap) noexcept;

// The directory of the environment's named capabilities. It is part of the VFS object and
// never freed; its listing cursor is shared by everyone who lists the root, and opening it
// as a directory (O_DIRECTORY, as opendir does) rewinds it. Listing positions (lseek64,
// d_off) are entry indices.
class Cap_root_dir final : public Be_file
{
public:
  explicit Cap_root_dir(orvel_env_record const *env) noexcept;

  int fstat64(struct stat64 *buf) const override;
  int faccessat(char const *path, int mode, int flags) override;
  int get_entry(char const *path, int flags, mode_t mode, cxx::Ref_ptr<File> *out) override;
  ssize_t getdents(char *buf, size_t size) override;
  off64_t lseek64(off64_t offset, int whence) override;  // SEEK_SET, SEEK_CUR

  orvel_env_record const *env() const noexcept { return _env; }

  static void operator delete(void *) noexcept {}

private:
  friend struct Builtin_layout;

  orvel_env_cap_entry const *table() const noexcept;

  orvel_env_record const *_env;
  orvel_env_cap_entry const *_cursor;  // next entry to list
};

// A namespace as a directory. Listing reads the namespace's ".dirinfo" entry afresh on
// every call; the cursor is a byte offset into that text (the listing position of lseek64
// and d_off). Opening the object itself again as a directory rewinds it.
class Name_dir final : public Be_file
{
public:
  explicit Name_dir(vq_cap_idx_t ns) noexcept : _ns(ns) {}
  ~Name_dir() override;

  int fstat64(struct stat64 *buf) const override;
  int faccessat(char const *path, int mode, int flags) override;
  int get_entry(char const *path, int flags, mode_t mode, cxx::Ref_ptr<File> *out) override;
  ssize_t getdents(char *buf, size_t size) override;
  off64_t lseek64(off64_t offset, int whence) override;  // SEEK_SET, SEEK_CUR

  vq_cap_idx_t ns() const noexcept { return _ns; }

private:
  friend struct Builtin_layout;

  vq_cap_idx_t _ns;
  unsigned long _cursor = 0;
};

// A dataspace as a read-only file. The size is read once, at creation; the whole dataspace
// is mapped read-only at the first read that has something to copy.
class Ds_file final : public Be_file
{
public:
  Ds_file(vq_cap_idx_t ds, unsigned long size) noexcept;
  ~Ds_file() override;

  // `f` as a Ds_file, or null when it is another kind of file. The memory-mapping manager
  // takes a dataspace file's size from here instead of asking the dataspace again.
  static Ds_file const *of(File const *f) noexcept;

  int fstat64(struct stat64 *buf) const override;
  int check_ready(Ready_type type) override;
  vq_cap_idx_t backing_ds() const override { return _ds; }
  ssize_t readv(struct iovec const *iov, int count) override;
  ssize_t writev(struct iovec const *iov, int count) override;
  ssize_t preadv(struct iovec const *iov, int count, off64_t offset) override;
  ssize_t pwritev(struct iovec const *iov, int count, off64_t offset) override;
  off64_t lseek64(off64_t offset, int whence) override;
  int ioctl(unsigned long request, va_list args) override;

  unsigned long size() const noexcept { return _size; }

private:
  friend struct Builtin_layout;

  long _pos = 0;
  vq_cap_idx_t _ds;
  unsigned long _size;
  unsigned long _map = 0;  // address of the mapping, 0 until the first read
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct Builtin_layout
{
  static constexpr size_t root_env = __builtin_offsetof(Cap_root_dir, _env);
  static constexpr size_t root_cursor = __builtin_offsetof(Cap_root_dir, _cursor);
  static constexpr size_t ns = __builtin_offsetof(Name_dir, _ns);
  static constexpr size_t ns_cursor = __builtin_offsetof(Name_dir, _cursor);
  static constexpr size_t ds_pos = __builtin_offsetof(Ds_file, _pos);
  static constexpr size_t ds_cap = __builtin_offsetof(Ds_file, _ds);
  static constexpr size_t ds_size = __builtin_offsetof(Ds_file, _size);
  static constexpr size_t ds_map = __builtin_offsetof(Ds_file, _map);
};
#pragma GCC diagnostic pop

// Each adds its fields right after those of File.
static_assert(Builtin_layout::root_env == sizeof(File));
static_assert(Builtin_layout::root_cursor == sizeof(File) + 8);
static_assert(Builtin_layout::ns == sizeof(File));
static_assert(Builtin_layout::ns_cursor == sizeof(File) + 8);
static_assert(Builtin_layout::ds_pos == sizeof(File));
static_assert(Builtin_layout::ds_cap == sizeof(File) + 8);
static_assert(Builtin_layout::ds_size == sizeof(File) + 16);
static_assert(Builtin_layout::ds_map == sizeof(File) + 24);

}  // namespace Orvel::Vfs
