// Record and scalar types of the file interface, and the error numbers of its results.
//
// The records are the C library's (uClibc-ng for AArch64): the VFS core only passes pointers
// to them, so declarations suffice here, and implementations that fill fields include the C
// library's headers, which supply the layouts. The scalar typedefs name the same types as the
// C library's, so including both is a harmless redeclaration.
#pragma once

#include <stddef.h>
#include <stdarg.h>
#include <vq/sys/types.h>

struct stat64;
struct iovec;
struct sockaddr;
struct msghdr;
struct timespec;
struct utimbuf;
struct timeval;
struct flock64;

typedef unsigned int mode_t;
typedef long ssize_t;
typedef long off64_t;
typedef unsigned int socklen_t;

namespace Orvel::Vfs {

// POSIX error numbers (AArch64 Linux values, as the C library's <errno.h> has them). Spelt
// apart from the <errno.h> macros so that code can include both. Results carry them negated.
enum Errno : int
{
  Eperm = 1,
  Enoent = 2,
  Ebadf = 9,
  Enomem = 12,
  Eexist = 17,
  Enotdir = 20,
  Eisdir = 21,
  Einval = 22,
  Emfile = 24,
  Espipe = 29,
  Erofs = 30,
  Enolck = 37,
  Enotsock = 88,
};

}  // namespace Orvel::Vfs
