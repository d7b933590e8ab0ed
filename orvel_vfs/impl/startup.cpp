// Start-up of the VFS object, and the loader's nine file and memory routines on it.
#include <vq/orvel_vfs/loader.h>
#include <vq/orvel_vfs/log_stream.h>
#include <vq/orvel_vfs/vfs_impl.h>

#include "internal.h"
#include "startup.h"

using Orvel::Vfs::Vfs_impl;
using Orvel::Vfs::File;
using Orvel::Vfs::Startup;

namespace {

// Built in place, never destroyed: the loader has no exit-time destructors.
alignas(Vfs_impl) unsigned char vfs_storage[sizeof(Vfs_impl)];
// Set by the first orvel_vfs_init, so a later call returns at once and does not construct a second
// object over the live one.
bool initialised;

// Shared by the fstat and stat entries. On failure it returns the file's error and leaves *st
// untouched.
int copy_stat(File &f, struct orvel_vfs_ldr_stat *st)
{
  struct stat64 s;
  char *b = reinterpret_cast<char *>(&s);
  // Clears the whole structure first, so a field that the file's fstat64 leaves unwritten reaches
  // the loader as 0 and not as stack contents.
  for (size_t i = 0; i < sizeof s; ++i)
    b[i] = 0;
  int r = f.fstat64(&s);
  if (r < 0)
    return r;
  st->st_dev = s.st_dev;
  st->st_ino = s.st_ino;
  st->st_mode = s.st_mode;
  st->st_uid = s.st_uid;
  st->st_gid = s.st_gid;
  st->st_size = s.st_size;
  return 0;
}

}  // namespace

extern "C" void orvel_vfs_init(orvel_env_record *env)
{
  if (initialised)
    return;
  initialised = true;
  // The constructor has to run before setup, which assigns to descriptor entries that must already
  // be valid null pointers.
  Vfs_impl *vfs = new (vfs_storage, Orvel::Vfs::Impl::In_place{}) Vfs_impl(env);
  vfs->setup(Startup::make_console(env->log, env->factory));
  orvel_env_posix_vfs_ops = vfs;
  // Comes after setup, so the descriptors and the root are in place when the factories are added.
  Startup::register_factories(*vfs);
}

extern "C" int orvel_vfs_ldr_open(char const *path, int flags, unsigned int mode)
{
  Vfs_impl &vfs = Vfs_impl::get();
  cxx::Ref_ptr<File> f;
  // Resolution starts at the root directory, not at the working directory, so a relative path is
  // taken from the root too.
  int r = vfs.root_dir()->openat(path, flags, mode, &f);
  if (r < 0)
    return r;
  if (!f)
    return -Orvel::Vfs::Enoent;
  // When the table is full this returns -EMFILE, and the local reference drops the opened file on
  // return.
  return vfs.fd_alloc(f);
}

extern "C" int orvel_vfs_ldr_close(int fd)
{
  // The entry is emptied here, but f still holds a reference, so the file stays alive for
  // unlock_all_locks and can be destroyed only on return.
  cxx::Ref_ptr<File> f = Vfs_impl::get().fd_release(fd);
  if (!f)
    return -Orvel::Vfs::Ebadf;
  f->unlock_all_locks();
  return 0;
}

extern "C" long orvel_vfs_ldr_read(int fd, void *buf, size_t len)
{
  cxx::Ref_ptr<File> f = Vfs_impl::get().file_at(fd);
  if (!f)
    return -Orvel::Vfs::Ebadf;
  struct iovec iov = {buf, len};
  return f->readv(&iov, 1);
}

extern "C" long orvel_vfs_ldr_write(int fd, void const *buf, size_t len)
{
  cxx::Ref_ptr<File> f = Vfs_impl::get().file_at(fd);
  if (!f)
    return -Orvel::Vfs::Ebadf;
  // A zero-length write succeeds without calling the file, but only after the descriptor check, so
  // a bad descriptor still gives -EBADF.
  if (!len)
    return 0;
  struct iovec iov = {const_cast<void *>(buf), len};
  return f->writev(&iov, 1);
}

extern "C" int orvel_vfs_ldr_fstat(int fd, struct orvel_vfs_ldr_stat *st)
{
  cxx::Ref_ptr<File> f = Vfs_impl::get().file_at(fd);
  if (!f)
    return -Orvel::Vfs::Ebadf;
  return copy_stat(*f, st);
}

extern "C" int orvel_vfs_ldr_stat(char const *path, struct orvel_vfs_ldr_stat *st)
{
  cxx::Ref_ptr<File> f;
  // Opens the file just to query it. No descriptor is used, and the reference is dropped on
  // return.
  int r = Vfs_impl::get().root_dir()->openat(path, 0, 0, &f);
  if (r < 0)
    return r;
  if (!f)
    return -Orvel::Vfs::Enoent;
  return copy_stat(*f, st);
}

extern "C" void *orvel_vfs_ldr_mmap(void *addr, size_t len, int prot, int flags, int fd, long offset)
{
  void *res = nullptr;
  // mmap2 counts the offset in 4096-byte pages: a byte offset of 8192 is passed as 2. On failure
  // the error code is lost, and the caller sees only the all-ones pointer.
  if (Vfs_impl::get().mmap2(addr, len, prot, flags, fd, offset / 4096, &res) < 0)
    return reinterpret_cast<void *>(~0UL);
  return res;
}

extern "C" int orvel_vfs_ldr_munmap(void *addr, size_t len)
{
  return Vfs_impl::get().munmap(addr, len);
}

extern "C" int orvel_vfs_ldr_mprotect(void const *addr, size_t len, int prot)
{
  return Vfs_impl::get().mprotect(addr, len, prot);
}
