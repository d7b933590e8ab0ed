// Shared by the POSIX file calls: how a call finds its file or directory in the VFS object,
// and how an operation's result becomes errno and the call's failure value.
//
// The calls are compiled against the C library's internal headers, so that each definition
// of a public name comes with the hidden __GI_ alias through which the portable objects call
// it (ORVEL_FILE_PUBLIC before the definition, libc_hidden_def after it).
#pragma once

#include <libc-symbols.h>

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <orvel_libc/backend.h>

// GCC notes that the hidden aliases lack the nothrow of the C++ declarations; harmless.
#pragma GCC diagnostic ignored "-Wmissing-attributes"

// Makes the definition that follows answer to the hidden name as well.
#define ORVEL_FILE_PUBLIC(name) libc_hidden_proto(name)

namespace Orvel::Libc::Files {

using Vfs::Ctl_file;
using Vfs::Dir_file;
using Vfs::File;
using Vfs::Fs;
using Vfs::Generic_file;
using Vfs::Io_file;
using File_ref = cxx::Ref_ptr<File>;

#pragma GCC visibility push(hidden)

inline Fs *fs() { return vfs(); }

// Whether the object keeps the Fs defaults of get_cwd / set_cwd.
bool fs_default_get_cwd(Fs *f);
bool fs_default_set_cwd(Fs *f);

// The start of a path: the root directory for an absolute path (leading slashes skipped),
// the working directory for AT_FDCWD, else the file of dirfd. 0 with *start and *rest set,
// -EBADF for a missing start, -EFAULT for a null path, -ENOENT for an empty one (it names
// no file; "/" is the root).
int resolve_start(int dirfd, char const *path, File_ref *start, char const **rest);

// resolve_start, then openat of the rest on the start: 0 with *out set, or a negative error.
int open_file_at(int dirfd, char const *path, int flags, mode_t mode, File_ref *out);

// The directory that receives a path operation and the path relative to it: the file
// mounted at the deepest mount point on the path, or the start. 0, or a negative error
// (dir untouched).
int dir_for_path(int dirfd, char const *path, File_ref *dir, char const **rest);

// For a call with two paths that ended in two different directories, one directory that
// reaches both: when both are of one file system and one lies above the other, the lower
// one, with the upper one's rest rebuilt relative to it (*held: that rest, to be freed).
// 0 with *dir and the rests updated, -EXDEV when no directory reaches both, -ENOMEM.
int common_dir(File_ref *dir, char const **rest, File_ref const &other, char const **other_rest,
               char **held);

// The 64-bit status record in the layout of struct stat: the link count reads 0.
void stat64_to_stat(struct stat64 const *from, struct stat *to);

// fstat64 of `f` into *st: the file fills a zeroed record, so the fields it leaves alone
// read 0; *st is written on success only. -EFAULT for a null st.
int stat_file(File *f, struct stat64 *st);

// Operation `op` of `f`, or -dflt without calling it when `f` keeps the Be_file default.
template <class Part, class Fn, class... Args>
inline long op_or_default(File *f, Fn Part::*op, int dflt, Args... args)
{
  if (Vfs::is_be_default(f, op))
    return -dflt;
  Part *p = f;
  return (p->*op)(args...);
}

// A descriptor call: the file of fd (none: EBADF), one operation, the result convention.
template <class T, class Part, class Fn, class... Args>
inline T fd_op(int fd, Fn Part::*op, int dflt, Args... args)
{
  File_ref f = fs()->file_at(fd);
  if (!f)
    return T(set_errno(EBADF));
  return result<T>(op_or_default(f.get(), op, dflt, args...));
}

// A path call on the opened target (flags 0, mode 0), relative to dirfd or the working
// directory.
template <class T, class Part, class Fn, class... Args>
inline T path_op_at(int dirfd, char const *path, Fn Part::*op, int dflt, Args... args)
{
  File_ref f;
  int r = open_file_at(dirfd, path, 0, 0, &f);
  if (r < 0)
    return T(set_errno(-r));
  return result<T>(op_or_default(f.get(), op, dflt, args...));
}

template <class T, class Part, class Fn, class... Args>
inline T path_op(char const *path, Fn Part::*op, int dflt, Args... args)
{
  return path_op_at<T>(AT_FDCWD, path, op, dflt, args...);
}

// A path call on the directory that holds the path, with the rest of the path first.
template <class Fn, class... Args>
inline int dir_op(int dirfd, char const *path, Fn Dir_file::*op, int dflt, Args... args)
{
  File_ref dir;
  char const *rest;
  int r = dir_for_path(dirfd, path, &dir, &rest);
  if (r < 0)
    return int(set_errno(-r));
  return result<int>(op_or_default(dir.get(), op, dflt, rest, args...));
}

#pragma GCC visibility pop

}  // namespace Orvel::Libc::Files
