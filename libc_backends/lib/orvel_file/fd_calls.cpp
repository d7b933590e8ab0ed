// Descriptor calls: each takes the file of its descriptor from the VFS object and calls one
// operation of it, or answers with the operation's default error when the file keeps the
// Be_file default.
#include "file_calls.h"

#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

using namespace Orvel::Libc::Files;
using Orvel::Libc::result;
using Orvel::Libc::set_errno;

// Not declared by the headers of a 64-bit build, where fcntl covers both.
extern "C" int fcntl64(int fd, int cmd, ...);

namespace {

ssize_t do_read(int fd, void *buf, size_t n)
{
  struct iovec iov = {buf, n};
  return fd_op<ssize_t>(fd, &Io_file::readv, EISDIR, static_cast<struct iovec const *>(&iov), 1);
}

ssize_t do_write(int fd, void const *buf, size_t n)
{
  struct iovec iov = {const_cast<void *>(buf), n};
  return fd_op<ssize_t>(fd, &Io_file::writev, EISDIR, static_cast<struct iovec const *>(&iov), 1);
}

int do_close(int fd)
{
  File_ref f = fs()->fd_release(fd);
  if (!f)
    return int(set_errno(EBADF));
  if (!Orvel::Vfs::is_be_default(f.get(), &Generic_file::unlock_all_locks))
    f->unlock_all_locks();
  return 0;
}

int do_dup(File_ref const &f)
{
  return result<int>(fs()->fd_alloc(f));
}

int do_fcntl(int fd, int cmd, long arg)
{
  File_ref f = fs()->file_at(fd);
  if (!f)
    return int(set_errno(EBADF));
  switch (cmd)
    {
    case F_DUPFD:
    case F_DUPFD_CLOEXEC:
      // The lowest free descriptor; the minimum in arg is not looked at.
      return do_dup(f);
    case F_GETFD:
    case F_SETFD:
    case F_GETOWN:
    case F_GETSIG:
      return 0;
    case F_GETFL:
      return result<int>(op_or_default(f.get(), &Generic_file::get_status_flags, 0));
    case F_SETFL:
      return result<int>(op_or_default(f.get(), &Generic_file::set_status_flags, 0, arg));
    default:
      return int(set_errno(EINVAL));
    }
}

// Only F_SETFL takes an argument that is used: an int.
long fcntl_arg(int cmd, va_list ap)
{
  return cmd == F_SETFL ? long(va_arg(ap, int)) : 0;
}

}  // namespace

namespace Orvel::Libc::Files {

// The object's dispatch entry against this library's copy of the inline Fs default. An
// object built with another copy of it does not compare equal and gets the default called,
// which has the same outcome.
bool fs_default_get_cwd(Fs *f)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
  return reinterpret_cast<void (*)()>(f->*(&Fs::get_cwd))
         == reinterpret_cast<void (*)()>(&Fs::get_cwd);
#pragma GCC diagnostic pop
}

bool fs_default_set_cwd(Fs *f)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
  return reinterpret_cast<void (*)()>(f->*(&Fs::set_cwd))
         == reinterpret_cast<void (*)()>(&Fs::set_cwd);
#pragma GCC diagnostic pop
}

}  // namespace Orvel::Libc::Files

// readdir's source of records. The internal header declares it without C linkage, so the
// definition takes its symbol name explicitly.
ssize_t orvel_getdents(int fd, char *buf, size_t size)
    __asm__("__getdents") __attribute__((visibility("hidden")));
ssize_t orvel_getdents(int fd, char *buf, size_t size)
{
  return fd_op<ssize_t>(fd, &Dir_file::getdents, ENOTDIR, buf, size);
}

extern "C" {

// ---------------------------------------------------------------- reading and writing

ORVEL_FILE_PUBLIC(read)
ssize_t read(int fd, void *buf, size_t n) { return do_read(fd, buf, n); }
libc_hidden_def(read)

ssize_t __read_nocancel(int fd, void *buf, size_t n) { return do_read(fd, buf, n); }

ORVEL_FILE_PUBLIC(write)
ssize_t write(int fd, void const *buf, size_t n) { return do_write(fd, buf, n); }
libc_hidden_def(write)

ssize_t __write_nocancel(int fd, void const *buf, size_t n) { return do_write(fd, buf, n); }

ORVEL_FILE_PUBLIC(readv)
ssize_t readv(int fd, struct iovec const *iov, int count)
{
  return fd_op<ssize_t>(fd, &Io_file::readv, EISDIR, iov, count);
}
libc_hidden_def(readv)

ORVEL_FILE_PUBLIC(writev)
ssize_t writev(int fd, struct iovec const *iov, int count)
{
  return fd_op<ssize_t>(fd, &Io_file::writev, EISDIR, iov, count);
}
libc_hidden_def(writev)

ORVEL_FILE_PUBLIC(preadv)
ssize_t preadv(int fd, struct iovec const *iov, int count, off_t offset)
{
  return fd_op<ssize_t>(fd, &Io_file::preadv, EISDIR, iov, count, off64_t(offset));
}
libc_hidden_def(preadv)

ORVEL_FILE_PUBLIC(pwritev)
ssize_t pwritev(int fd, struct iovec const *iov, int count, off_t offset)
{
  return fd_op<ssize_t>(fd, &Io_file::pwritev, EISDIR, iov, count, off64_t(offset));
}
libc_hidden_def(pwritev)

ORVEL_FILE_PUBLIC(pread)
ssize_t pread(int fd, void *buf, size_t n, off_t offset)
{
  struct iovec iov = {buf, n};
  return preadv(fd, &iov, 1, offset);
}
libc_hidden_def(pread)

ORVEL_FILE_PUBLIC(pread64)
ssize_t pread64(int fd, void *buf, size_t n, off64_t offset) { return pread(fd, buf, n, offset); }
libc_hidden_def(pread64)

ORVEL_FILE_PUBLIC(pwrite)
ssize_t pwrite(int fd, void const *buf, size_t n, off_t offset)
{
  struct iovec iov = {const_cast<void *>(buf), n};
  return pwritev(fd, &iov, 1, offset);
}
libc_hidden_def(pwrite)

ORVEL_FILE_PUBLIC(pwrite64)
ssize_t pwrite64(int fd, void const *buf, size_t n, off64_t offset)
{
  return pwrite(fd, buf, n, offset);
}
libc_hidden_def(pwrite64)

// ---------------------------------------------------------------- position, size, sync

ORVEL_FILE_PUBLIC(lseek)
off_t lseek(int fd, off_t offset, int whence)
{
  return fd_op<off_t>(fd, &Io_file::lseek64, ESPIPE, off64_t(offset), whence);
}
libc_hidden_def(lseek)

ORVEL_FILE_PUBLIC(lseek64)
off64_t lseek64(int fd, off64_t offset, int whence) { return lseek(fd, offset, whence); }
libc_hidden_def(lseek64)

ORVEL_FILE_PUBLIC(ftruncate)
int ftruncate(int fd, off_t length)
{
  return fd_op<int>(fd, &Io_file::ftruncate64, EINVAL, off64_t(length));
}
libc_hidden_def(ftruncate)

ORVEL_FILE_PUBLIC(ftruncate64)
int ftruncate64(int fd, off64_t length) { return ftruncate(fd, length); }
libc_hidden_def(ftruncate64)

ORVEL_FILE_PUBLIC(fsync)
int fsync(int fd) { return fd_op<int>(fd, &Io_file::fsync, EINVAL); }
libc_hidden_def(fsync)

ORVEL_FILE_PUBLIC(fdatasync)
int fdatasync(int fd) { return fd_op<int>(fd, &Io_file::fdatasync, EINVAL); }
libc_hidden_def(fdatasync)

// ---------------------------------------------------------------- status and control

ORVEL_FILE_PUBLIC(fstat64)
int fstat64(int fd, struct stat64 *st)
{
  File_ref f = fs()->file_at(fd);
  if (!f)
    return int(set_errno(EBADF));
  return result<int>(stat_file(f.get(), st));
}
libc_hidden_def(fstat64)

}  // extern "C"

void Orvel::Libc::Files::stat64_to_stat(struct stat64 const *from, struct stat *to)
{
  memset(to, 0, sizeof *to);
  to->st_dev = from->st_dev;
  to->st_ino = from->st_ino;
  to->st_mode = from->st_mode;
  to->st_nlink = from->st_nlink;  // a link count of 0 would say the file is gone
  to->st_uid = from->st_uid;
  to->st_gid = from->st_gid;
  to->st_rdev = from->st_rdev;
  to->st_size = from->st_size;
  to->st_blksize = from->st_blksize;
  to->st_blocks = from->st_blocks;
  to->st_atim = from->st_atim;
  to->st_mtim = from->st_mtim;
  to->st_ctim = from->st_ctim;
}

int Orvel::Libc::Files::stat_file(File *f, struct stat64 *st)
{
  if (!st)
    return -EFAULT;
  // Files fill the fields they know; what they leave must not be the stack's leftovers.
  struct stat64 rec;
  memset(&rec, 0, sizeof rec);
  long r = op_or_default(f, &Generic_file::fstat64, EINVAL, &rec);
  if (r < 0)
    return int(r);
  memcpy(st, &rec, sizeof rec);
  return 0;
}

extern "C" {

ORVEL_FILE_PUBLIC(fstat)
int fstat(int fd, struct stat *st)
{
  struct stat64 st64;
  int r = fstat64(fd, &st64);
  if (r == 0)
    stat64_to_stat(&st64, st);
  return r;
}
libc_hidden_def(fstat)

ORVEL_FILE_PUBLIC(fchmod)
int fchmod(int fd, mode_t mode) { return fd_op<int>(fd, &Generic_file::fchmod, EINVAL, mode); }
libc_hidden_def(fchmod)

ORVEL_FILE_PUBLIC(ioctl)
int ioctl(int fd, unsigned long request, ...)
{
  File_ref f = fs()->file_at(fd);
  if (!f)
    return int(set_errno(EBADF));
  if (Orvel::Vfs::is_be_default(f.get(), &Ctl_file::ioctl))
    return int(set_errno(EINVAL));
  va_list ap;
  va_start(ap, request);
  int r = f->ioctl(request, ap);
  va_end(ap);
  return result<int>(r);
}
libc_hidden_def(ioctl)


ORVEL_FILE_PUBLIC(fcntl)
int fcntl(int fd, int cmd, ...)
{
  va_list ap;
  va_start(ap, cmd);
  long arg = fcntl_arg(cmd, ap);
  va_end(ap);
  return do_fcntl(fd, cmd, arg);
}
libc_hidden_def(fcntl)

int fcntl64(int fd, int cmd, ...)
{
  va_list ap;
  va_start(ap, cmd);
  long arg = fcntl_arg(cmd, ap);
  va_end(ap);
  return do_fcntl(fd, cmd, arg);
}

int __fcntl_nocancel(int fd, int cmd, long arg) { return do_fcntl(fd, cmd, arg); }

ORVEL_FILE_PUBLIC(lockf)
int lockf(int, int, off_t) { return int(set_errno(EINVAL)); }
libc_hidden_def(lockf)

// ---------------------------------------------------------------- descriptors

ORVEL_FILE_PUBLIC(close)
int close(int fd) { return do_close(fd); }
libc_hidden_def(close)

int __close_nocancel(int fd) { return do_close(fd); }
void __close_nocancel_no_status(int fd) { do_close(fd); }

ORVEL_FILE_PUBLIC(dup)
int dup(int fd)
{
  File_ref f = fs()->file_at(fd);
  if (!f)
    return int(set_errno(EBADF));
  return do_dup(f);
}
libc_hidden_def(dup)

ORVEL_FILE_PUBLIC(dup2)
int dup2(int fd, int fd2)
{
  if (fd2 < 0)
    return int(set_errno(EBADF));
  File_ref f = fs()->file_at(fd);
  if (!f)
    return int(set_errno(EBADF));
  Orvel::Vfs::Fd_install_result r = fs()->fd_install(fd2, f);
  if (r.error)
    return int(set_errno(r.error < 0 ? -r.error : r.error));
  // The replaced file gives up its locks unless it is the very file now installed.
  if (r.previous && r.previous.get() != f.get()
      && !Orvel::Vfs::is_be_default(r.previous.get(), &Generic_file::unlock_all_locks))
    r.previous->unlock_all_locks();
  return fd2;
}
libc_hidden_def(dup2)

ORVEL_FILE_PUBLIC(fchdir)
int fchdir(int fd)
{
  File_ref f = fs()->file_at(fd);
  if (!f)
    return int(set_errno(EBADF));
  if (!fs_default_set_cwd(fs()))
    fs()->set_cwd(f);
  return 0;
}
libc_hidden_def(fchdir)

}  // extern "C"
