// Path calls: the start of a path, the calls that open their target and call one operation
// of it, the calls that hand the path to the directory holding it, opening, and the text of
// the working directory.
#include "file_calls.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

using namespace Orvel::Libc::Files;
using Orvel::Libc::result;
using Orvel::Libc::set_errno;
using Orvel::Vfs::Mount_tree;
using Orvel::Vfs::Path;

extern "C" {
int open64(char const *path, int flags, ...);
int openat64(int dirfd, char const *path, int flags, ...);
}

namespace {

// The text getcwd returns: the static "/" until the first chdir, then a heap string.
char root_text[] = "/";
char *cwd_text = root_text;

int open_to_fd(int dirfd, char const *path, int flags, mode_t mode)
{
  File_ref f;
  int r = open_file_at(dirfd, path, flags, mode, &f);
  if (r < 0)
    return int(set_errno(-r));
  return result<int>(fs()->fd_alloc(f));
}

// The mode argument counts only when the call may create the file.
mode_t creation_mode(int flags, va_list ap)
{
  return (flags & O_CREAT) ? mode_t(va_arg(ap, unsigned)) : 0;
}

// A call with two paths: both are resolved, and the operation goes to one directory with
// both rests, each relative to that directory. That is the directory of the first path, or,
// when the two differ, one of the two that reaches the other's rest (common_dir): two
// directories of different file systems cannot serve one call (EXDEV).
template <class Fn>
int two_path_op(char const *first, char const *second, Fn Dir_file::*op, int dflt)
{
  File_ref dir1, dir2;
  char const *rest1, *rest2;
  int r = dir_for_path(AT_FDCWD, first, &dir1, &rest1);
  if (r == 0)
    r = dir_for_path(AT_FDCWD, second, &dir2, &rest2);
  if (r < 0)
    return int(set_errno(-r));
  if (Orvel::Vfs::is_be_default(dir1.get(), op))
    return int(set_errno(dflt));
  char *held = nullptr;
  if (dir1.get() != dir2.get())
    {
      r = common_dir(&dir1, &rest1, dir2, &rest2, &held);
      if (r < 0)
        return int(set_errno(-r));
    }
  r = int(op_or_default(dir1.get(), op, dflt, rest1, rest2));
  free(held);
  return result<int>(r);
}

}  // namespace

namespace Orvel::Libc::Files {

int resolve_start(int dirfd, char const *path, File_ref *start, char const **rest)
{
  if (!path)
    return -EFAULT;
  if (!*path)
    return -ENOENT;
  Fs *f = fs();
  if (*path == '/')
    {
      while (*path == '/')
        ++path;
      *start = f->root_dir();
    }
  else if (dirfd == AT_FDCWD)
    *start = fs_default_get_cwd(f) ? f->root_dir() : f->get_cwd();
  else
    *start = f->file_at(dirfd);
  *rest = path;
  return *start ? 0 : -EBADF;
}

int open_file_at(int dirfd, char const *path, int flags, mode_t mode, File_ref *out)
{
  File_ref start;
  char const *rest;
  int r = resolve_start(dirfd, path, &start, &rest);
  if (r < 0)
    return r;
  r = start->openat(rest, flags, mode, out);
  // A directory that reports success without a file has found nothing.
  if (r >= 0 && !*out)
    return -ENOENT;
  return r < 0 ? r : 0;
}

int dir_for_path(int dirfd, char const *path, File_ref *dir, char const **rest)
{
  File_ref start;
  int r = resolve_start(dirfd, path, &start, rest);
  if (r < 0)
    return r;
  if (Mount_tree *link = start->mount_link().get())
    {
      cxx::Ref_ptr<Mount_tree> mount;
      Path left = link->lookup(Path::of(*rest), nullptr, &mount);
      if (mount && mount->mounted())
        {
          *dir = mount->mounted();
          *rest = left.path;
          return 0;
        }
    }
  *dir = static_cast<File_ref &&>(start);
  return 0;
}

}  // namespace Orvel::Libc::Files

extern "C" {

// ---------------------------------------------------------------- opening

ORVEL_FILE_PUBLIC(open)
int open(char const *path, int flags, ...)
{
  va_list ap;
  va_start(ap, flags);
  mode_t mode = creation_mode(flags, ap);
  va_end(ap);
  return open_to_fd(AT_FDCWD, path, flags, mode);
}
libc_hidden_def(open)

// The same call: off_t is 64 bits wide here.
ORVEL_FILE_PUBLIC(open64)
int open64(char const *path, int flags, ...) __attribute__((alias("__GI_open")));
libc_hidden_def(open64)

int __open_nocancel(char const *path, int flags, mode_t mode)
{
  return open_to_fd(AT_FDCWD, path, flags, (flags & O_CREAT) ? mode : 0);
}

int __open2_nocancel(char const *path, int flags) { return open_to_fd(AT_FDCWD, path, flags, 0); }

ORVEL_FILE_PUBLIC(openat)
int openat(int dirfd, char const *path, int flags, ...)
{
  va_list ap;
  va_start(ap, flags);
  mode_t mode = creation_mode(flags, ap);
  va_end(ap);
  return open_to_fd(dirfd, path, flags, mode);
}
libc_hidden_def(openat)

// The same call: off_t is 64 bits wide here.
ORVEL_FILE_PUBLIC(openat64)
int openat64(int dirfd, char const *path, int flags, ...) __attribute__((alias("__GI_openat")));
libc_hidden_def(openat64)

// ---------------------------------------------------------------- calls on the opened target

namespace {

int stat_at(int dirfd, char const *path, struct stat64 *st)
{
  File_ref f;
  int r = open_file_at(dirfd, path, 0, 0, &f);
  if (r == 0)
    r = stat_file(f.get(), st);
  return result<int>(r);
}

}  // namespace

ORVEL_FILE_PUBLIC(stat64)
int stat64(char const *path, struct stat64 *st) { return stat_at(AT_FDCWD, path, st); }
libc_hidden_def(stat64)

// Nothing distinguishes a link from its target.
ORVEL_FILE_PUBLIC(lstat64)
int lstat64(char const *path, struct stat64 *st) { return stat64(path, st); }
libc_hidden_def(lstat64)

ORVEL_FILE_PUBLIC(stat)
int stat(char const *path, struct stat *st)
{
  struct stat64 st64;
  int r = stat64(path, &st64);
  if (r == 0)
    stat64_to_stat(&st64, st);
  return r;
}
libc_hidden_def(stat)

ORVEL_FILE_PUBLIC(lstat)
int lstat(char const *path, struct stat *st) { return stat(path, st); }
libc_hidden_def(lstat)

// Relative to a directory descriptor; an empty path with AT_EMPTY_PATH is the descriptor
// itself. Links are their targets here, so AT_SYMLINK_NOFOLLOW changes nothing.
ORVEL_FILE_PUBLIC(fstatat64)
int fstatat64(int dirfd, char const *path, struct stat64 *st, int flags)
{
  if (flags & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH))
    return int(set_errno(EINVAL));
  if ((flags & AT_EMPTY_PATH) && path && !*path)
    return fstat64(dirfd, st);
  return stat_at(dirfd, path, st);
}
libc_hidden_def(fstatat64)

ORVEL_FILE_PUBLIC(fstatat)
int fstatat(int dirfd, char const *path, struct stat *st, int flags)
{
  struct stat64 st64;
  int r = fstatat64(dirfd, path, &st64, flags);
  if (r == 0)
    stat64_to_stat(&st64, st);
  return r;
}
libc_hidden_def(fstatat)

ORVEL_FILE_PUBLIC(chmod)
int chmod(char const *path, mode_t mode)
{
  return path_op<int>(path, &Generic_file::fchmod, EINVAL, mode);
}
libc_hidden_def(chmod)

ORVEL_FILE_PUBLIC(readlink)
ssize_t readlink(char const *path, char *buf, size_t size)
{
  return path_op<ssize_t>(path, &Generic_file::readlink, EINVAL, buf, size);
}
libc_hidden_def(readlink)

ORVEL_FILE_PUBLIC(utime)
int utime(char const *path, struct utimbuf const *times)
{
  return path_op<int>(path, &Generic_file::utime, EROFS, times);
}
libc_hidden_def(utime)

ORVEL_FILE_PUBLIC(utimes)
int utimes(char const *path, struct timeval const tv[2])
{
  return path_op<int>(path, &Generic_file::utimes, EROFS, &tv[0]);
}
libc_hidden_def(utimes)

ORVEL_FILE_PUBLIC(truncate)
int truncate(char const *path, off_t length)
{
  return path_op<int>(path, &Io_file::ftruncate64, EINVAL, off64_t(length));
}
libc_hidden_def(truncate)

ORVEL_FILE_PUBLIC(truncate64)
int truncate64(char const *path, off64_t length) { return truncate(path, length); }
libc_hidden_def(truncate64)

// ---------------------------------------------------------------- calls on the directory

ORVEL_FILE_PUBLIC(unlink)
int unlink(char const *path) { return dir_op(AT_FDCWD, path, &Dir_file::unlink, ENOTDIR); }
libc_hidden_def(unlink)

// unlink or, with AT_REMOVEDIR, rmdir, relative to a directory descriptor.
ORVEL_FILE_PUBLIC(unlinkat)
int unlinkat(int dirfd, char const *path, int flags)
{
  if (flags & ~AT_REMOVEDIR)
    return int(set_errno(EINVAL));
  if (flags & AT_REMOVEDIR)
    return dir_op(dirfd, path, &Dir_file::rmdir, ENOTDIR);
  return dir_op(dirfd, path, &Dir_file::unlink, ENOTDIR);
}
libc_hidden_def(unlinkat)

ORVEL_FILE_PUBLIC(mkdir)
int mkdir(char const *path, mode_t mode)
{
  return dir_op(AT_FDCWD, path, &Dir_file::mkdir, ENOTDIR, mode);
}
libc_hidden_def(mkdir)

ORVEL_FILE_PUBLIC(rmdir)
int rmdir(char const *path) { return dir_op(AT_FDCWD, path, &Dir_file::rmdir, ENOTDIR); }
libc_hidden_def(rmdir)

ORVEL_FILE_PUBLIC(rename)
int rename(char const *old_path, char const *new_path)
{
  return two_path_op(old_path, new_path, &Dir_file::rename, ENOTDIR);
}
libc_hidden_def(rename)

ORVEL_FILE_PUBLIC(link)
int link(char const *old_path, char const *new_path)
{
  return two_path_op(old_path, new_path, &Dir_file::link, ENOTDIR);
}
libc_hidden_def(link)

// The target is the link's content, not a path to resolve here: it goes unchanged to the
// directory that holds the new link.
ORVEL_FILE_PUBLIC(symlink)
int symlink(char const *target, char const *link_path)
{
  File_ref dir;
  char const *rest;
  int r = dir_for_path(AT_FDCWD, link_path, &dir, &rest);
  if (r < 0)
    return int(set_errno(-r));
  return result<int>(op_or_default(dir.get(), &Dir_file::symlink, EPERM, target, rest));
}
libc_hidden_def(symlink)

ORVEL_FILE_PUBLIC(faccessat)
int faccessat(int dirfd, char const *path, int mode, int flags)
{
  return dir_op(dirfd, path, &Dir_file::faccessat, ENOTDIR, mode, flags);
}
libc_hidden_def(faccessat)

ORVEL_FILE_PUBLIC(access)
int access(char const *path, int mode) { return faccessat(AT_FDCWD, path, mode, 0); }
libc_hidden_def(access)

ORVEL_FILE_PUBLIC(fchmodat)
int fchmodat(int dirfd, char const *path, mode_t mode, int flags)
{
  return dir_op(dirfd, path, &Dir_file::fchmodat, ENOTDIR, mode, flags);
}
libc_hidden_def(fchmodat)

ORVEL_FILE_PUBLIC(utimensat)
int utimensat(int dirfd, char const *path, struct timespec const times[2], int flags)
{
  return dir_op(dirfd, path, &Dir_file::utimensat, EROFS, &times[0], flags);
}
libc_hidden_def(utimensat)

// ---------------------------------------------------------------- working directory

ORVEL_FILE_PUBLIC(chdir)
int chdir(char const *path)
{
  File_ref dir;
  int r = open_file_at(AT_FDCWD, path, 0, 0, &dir);
  if (r < 0)
    return int(set_errno(-r));

  // The new text: the path itself when absolute, else joined to the old text. Nothing is
  // normalised.
  size_t path_len = strlen(path);
  size_t old_len = strlen(cwd_text);
  char *text;
  if (path[0] == '/')
    {
      text = static_cast<char *>(malloc(path_len + 1));
      if (!text)
        return int(set_errno(ENOMEM));
      memcpy(text, path, path_len + 1);
    }
  else
    {
      bool slash = old_len == 0 || cwd_text[old_len - 1] != '/';
      text = static_cast<char *>(malloc(old_len + slash + path_len + 1));
      if (!text)
        return int(set_errno(ENOMEM));
      memcpy(text, cwd_text, old_len);
      if (slash)
        text[old_len] = '/';
      memcpy(text + old_len + slash, path, path_len + 1);
    }

  if (cwd_text != root_text)
    free(cwd_text);
  cwd_text = text;
  if (!fs_default_set_cwd(fs()))
    fs()->set_cwd(dir);
  return 0;
}
libc_hidden_def(chdir)

ORVEL_FILE_PUBLIC(getcwd)
char *getcwd(char *buf, size_t size)
{
  size_t n = strlen(cwd_text);
  if (buf && size == 0)
    {
      set_errno(EINVAL);
      return nullptr;
    }
  if ((buf || size) && size < n + 1)
    {
      set_errno(ERANGE);
      return nullptr;
    }
  if (!buf)
    {
      buf = static_cast<char *>(malloc(size ? size : n + 1));
      if (!buf)
        {
          set_errno(ENOMEM);
          return nullptr;
        }
    }
  memcpy(buf, cwd_text, n + 1);
  return buf;
}
libc_hidden_def(getcwd)

}  // extern "C"
