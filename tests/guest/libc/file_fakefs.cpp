// A file system for the file-call tests: two file-system types, a directory that reports
// every call it receives, a file with a few operations of its own and a file that keeps
// every default. The objects are static and keep one reference for good.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vq/orvel_vfs/vfs.h>

using namespace Orvel::Vfs;
using File_ref = cxx::Ref_ptr<File>;

extern "C" void fakefs_setup(int verbose);

// Freestanding C++: no library supplies these.
extern "C" void __cxa_pure_virtual() { abort(); }
void operator delete(void *) noexcept {}
void operator delete(void *, size_t) noexcept {}
inline void *operator new(size_t, void *p) noexcept { return p; }

namespace {

bool report_mounts;

// Deleted only by the last reference, which these objects never lose.
struct Static_object
{
  static void operator delete(void *) noexcept {}
};

class Plain final : public Be_file, public Static_object
{
public:
  using Static_object::operator delete;
};

class Fake_file final : public Be_file, public Static_object
{
public:
  using Static_object::operator delete;

  int unlock_all_locks() override
  {
    printf("x: unlock_all_locks\n");
    return 0;
  }

  int fstat64(struct stat64 *st) const override
  {
    memset(st, 0, sizeof *st);
    st->st_mode = 0100600;
    st->st_nlink = 5;
    st->st_size = 33;
    st->st_mtim.tv_sec = 11;
    st->st_mtim.tv_nsec = 7;
    return 0;
  }

  int get_status_flags() const override { return 0x802; }

  int set_status_flags(long flags) override
  {
    printf("x: set_status_flags %#lx\n", flags);
    return 0;
  }

  ssize_t readlink(char *buf, size_t size) override
  {
    size_t n = size < 6 ? size : 6;
    memcpy(buf, "target", n);
    return ssize_t(n);
  }

  ssize_t preadv(struct iovec const *iov, int count, off64_t offset) override
  {
    printf("x: preadv count=%d len=%zu offset=%lld\n", count, iov[0].iov_len, (long long)offset);
    return ssize_t(iov[0].iov_len);
  }

  off64_t lseek64(off64_t offset, int whence) override
  {
    printf("x: lseek64 %lld %d\n", (long long)offset, whence);
    return offset + 1;
  }

  int ftruncate64(off64_t length) override
  {
    printf("x: ftruncate64 %lld\n", (long long)length);
    return -27;  // EFBIG
  }

  int fsync() const override { return 0; }

  int ioctl(unsigned long request, va_list args) override
  {
    int value = va_arg(args, int);
    printf("x: ioctl %#lx %d\n", request, value);
    return 5;
  }
};

class Fake_dir final : public Be_file, public Static_object
{
public:
  using Static_object::operator delete;

  Fake_dir(File *x, File *plain) : _x(x), _plain(plain) {}

  int fstat64(struct stat64 *st) const override
  {
    memset(st, 0, sizeof *st);
    st->st_mode = 040755;
    return 0;
  }

  // "x" and "plain" are files, "missing" does not exist, every other name is this directory.
  int get_entry(char const *path, int flags, mode_t mode, File_ref *out) override
  {
    printf("fake: get_entry \"%s\" flags=%#x mode=%#o\n", path, flags, mode);
    if (strcmp(path, "missing") == 0)
      return -2;  // ENOENT
    File *f = strcmp(path, "x") == 0 ? _x : strcmp(path, "plain") == 0 ? _plain : this;
    *out = File_ref(f);
    return 0;
  }

  int faccessat(char const *path, int mode, int flags) override
  {
    printf("fake: faccessat \"%s\" %d %d\n", path, mode, flags);
    return 0;
  }
  int mkdir(char const *path, mode_t mode) override
  {
    printf("fake: mkdir \"%s\" %#o\n", path, mode);
    return 0;
  }
  int unlink(char const *path) override
  {
    printf("fake: unlink \"%s\"\n", path);
    return 0;
  }
  int rename(char const *from, char const *to) override
  {
    printf("fake: rename \"%s\" \"%s\"\n", from, to);
    return 0;
  }
  int link(char const *from, char const *to) override
  {
    printf("fake: link \"%s\" \"%s\"\n", from, to);
    return 0;
  }
  int symlink(char const *target, char const *path) override
  {
    printf("fake: symlink \"%s\" \"%s\"\n", target, path);
    return 0;
  }
  int rmdir(char const *path) override
  {
    printf("fake: rmdir \"%s\"\n", path);
    return -16;  // EBUSY
  }
  int fchmodat(char const *path, mode_t mode, int flags) override
  {
    printf("fake: fchmodat \"%s\" %#o %d\n", path, mode, flags);
    return 0;
  }
  int utimensat(char const *path, struct timespec const times[2], int flags) override
  {
    printf("fake: utimensat \"%s\" %s %d\n", path, times ? "times" : "now", flags);
    return 0;
  }

private:
  File *_x;
  File *_plain;
};

// Mounts the fake directory, or fails with `error`.
class Fake_type final : public Fs_type
{
public:
  Fake_type(char const *name, File *dir, int error) : Fs_type(name), _dir(dir), _error(error) {}

  int mount(char const *source, unsigned long flags, void const *, File_ref *dir) override
  {
    if (report_mounts)
      printf("%s: mount \"%s\" flags=%#lx\n", type(), source, flags);
    if (_error)
      return _error;
    *dir = File_ref(_dir);
    return 0;
  }

private:
  File *_dir;
  int _error;
};

// Raw storage: the objects are built by fakefs_setup and never destroyed.
alignas(Fake_file) unsigned char x_store[sizeof(Fake_file)];
alignas(Plain) unsigned char plain_store[sizeof(Plain)];
alignas(Fake_dir) unsigned char dir_store[sizeof(Fake_dir)];
alignas(Fake_type) unsigned char fakefs_store[sizeof(Fake_type)];
alignas(Fake_type) unsigned char denyfs_store[sizeof(Fake_type)];

}  // namespace

// Registers "fakefs" (mounts the fake directory) and then "denyfs" (fails with EACCES).
void fakefs_setup(int verbose)
{
  report_mounts = verbose;
  File *x = new (x_store) Fake_file;
  File *plain = new (plain_store) Plain;
  File *dir = new (dir_store) Fake_dir(x, plain);
  x->add_ref();
  plain->add_ref();
  dir->add_ref();
  Fs &fs = *orvel_env_posix_vfs_ops;
  int a = fs.add_fs_type(new (fakefs_store) Fake_type("fakefs", dir, 0));
  int b = fs.add_fs_type(new (denyfs_store) Fake_type("denyfs", dir, -13));
  if (verbose)
    printf("types registered: %d %d\n", a, b);
}
