// Record and scalar types of the file interface, and the error numbers of its results.
//
// The records are the C library's (uClibc-ng for AArch64). Code built on the C library gets
// them from its headers; freestanding code (libloader, test programs) gets them declared
// here with the same layouts, and the assertions at the end hold the two together: every
// field the VFS core fills is checked at its fixed offset. On other machines (host-built
// tests of the pure logic) only the names are declared. The scalar typedefs name the same
// types as the C library's, so including both is a harmless redeclaration.
#pragma once

#include <stddef.h>
#include <stdarg.h>
#include <vq/sys/types.h>

typedef unsigned int mode_t;
typedef long ssize_t;
typedef long off_t;
typedef long off64_t;
typedef unsigned int socklen_t;

#if defined(__aarch64__) && __has_include(<bits/uClibc_config.h>)
#include <dirent.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#elif defined(__aarch64__)
struct timespec
{
  long tv_sec;
  long tv_nsec;
};

struct iovec
{
  void *iov_base;
  size_t iov_len;
};

struct stat64
{
  unsigned long long st_dev;
  unsigned long long st_ino;
  unsigned int st_mode;
  unsigned int st_nlink;
  unsigned int st_uid;
  unsigned int st_gid;
  unsigned long long st_rdev;
  unsigned long long pad3_;
  long long st_size;
  int st_blksize;
  int pad4_;
  long long st_blocks;
  struct timespec st_atim;
  struct timespec st_mtim;
  struct timespec st_ctim;
  unsigned int unused4_;
  unsigned int unused5_;
};

struct termios
{
  unsigned int c_iflag;
  unsigned int c_oflag;
  unsigned int c_cflag;
  unsigned int c_lflag;
  unsigned char c_line;
  unsigned char c_cc[32];
  unsigned int c_ispeed;
  unsigned int c_ospeed;
};

// The record getdents produces (the C library's 64-bit dirent).
struct dirent64
{
  unsigned long d_ino;
  long d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[256];
};
#else
struct stat64;
struct iovec;
struct termios;
struct dirent64;
struct timespec;
#endif

struct sockaddr;
struct msghdr;
struct utimbuf;
struct timeval;
struct flock64;

#if defined(__aarch64__)
VQ_SIZE_IS(struct timespec, 16);
VQ_OFFSET_IS(struct timespec, tv_nsec, 8);

VQ_SIZE_IS(struct iovec, 16);
VQ_OFFSET_IS(struct iovec, iov_base, 0);
VQ_OFFSET_IS(struct iovec, iov_len, 8);

VQ_SIZE_IS(struct stat64, 128);
VQ_OFFSET_IS(struct stat64, st_dev, 0);
VQ_OFFSET_IS(struct stat64, st_ino, 8);
VQ_OFFSET_IS(struct stat64, st_mode, 16);
VQ_OFFSET_IS(struct stat64, st_nlink, 20);
VQ_OFFSET_IS(struct stat64, st_uid, 24);
VQ_OFFSET_IS(struct stat64, st_gid, 28);
VQ_OFFSET_IS(struct stat64, st_rdev, 32);
VQ_OFFSET_IS(struct stat64, st_size, 48);
VQ_OFFSET_IS(struct stat64, st_blksize, 56);
VQ_OFFSET_IS(struct stat64, st_blocks, 64);
VQ_OFFSET_IS(struct stat64, st_atim, 72);
VQ_OFFSET_IS(struct stat64, st_mtim, 88);
VQ_OFFSET_IS(struct stat64, st_ctim, 104);
VQ_STATIC_ASSERT(sizeof(((struct stat64 *)0)->st_mode) == 4, "st_mode is 32 bits");
VQ_STATIC_ASSERT(sizeof(((struct stat64 *)0)->st_blksize) == 4, "st_blksize is 32 bits");

VQ_SIZE_IS(struct termios, 60);
VQ_OFFSET_IS(struct termios, c_iflag, 0);
VQ_OFFSET_IS(struct termios, c_oflag, 4);
VQ_OFFSET_IS(struct termios, c_cflag, 8);
VQ_OFFSET_IS(struct termios, c_lflag, 12);
VQ_OFFSET_IS(struct termios, c_line, 16);
VQ_OFFSET_IS(struct termios, c_cc, 17);
VQ_STATIC_ASSERT(sizeof(((struct termios *)0)->c_cc) == 32, "32 control characters");

VQ_SIZE_IS(struct dirent64, 280);
VQ_OFFSET_IS(struct dirent64, d_ino, 0);
VQ_OFFSET_IS(struct dirent64, d_off, 8);
VQ_OFFSET_IS(struct dirent64, d_reclen, 16);
VQ_OFFSET_IS(struct dirent64, d_type, 18);
VQ_OFFSET_IS(struct dirent64, d_name, 19);
#endif

namespace Orvel::Vfs {

// POSIX error numbers (AArch64 Linux values, as the C library's <errno.h> has them). Spelt
// apart from the <errno.h> macros so that code can include both. Results carry them negated.
enum Errno : int
{
  Eperm = 1,
  Enoent = 2,
  Eio = 5,
  Ebadf = 9,
  Enomem = 12,
  Eacces = 13,
  Efault = 14,
  Eexist = 17,
  Enotdir = 20,
  Eisdir = 21,
  Einval = 22,
  Emfile = 24,
  Enotty = 25,
  Espipe = 29,
  Erofs = 30,
  Enolck = 37,
  Enosys = 38,
  Eproto = 71,
  Enotsock = 88,
  Enoprotoopt = 92,
};

// Values of the C library's flags and modes that the VFS core produces or interprets.
enum : unsigned
{
  Mode_dir = 0040000,     // S_IFDIR
  Mode_reg = 0100000,     // S_IFREG
  Dt_unknown = 0,         // d_type values
  Dt_dir = 4,
  Dt_reg = 8,
  Access_w = 2,           // W_OK
  Open_rdwr = 2,          // O_RDWR
};

enum : int
{
  Seek_set = 0,
  Seek_cur = 1,
  Seek_end = 2,
};

// ioctl requests.
enum : unsigned long
{
  Ioc_tcgets = 0x5401,
  Ioc_tcsets = 0x5402,
  Ioc_tcsetsw = 0x5403,
  Ioc_tcsetsf = 0x5404,
  Ioc_fionread = 0x541b,
};

// Indices into termios c_cc.
enum : unsigned
{
  Vintr = 0, Vquit = 1, Verase = 2, Vkill = 3, Veof = 4, Vtime = 5, Vmin = 6, Vswtc = 7,
  Vstart = 8, Vstop = 9, Vsusp = 10, Veol = 11, Vreprint = 12, Vdiscard = 13, Vwerase = 14,
  Vlnext = 15, Veol2 = 16,
};

}  // namespace Orvel::Vfs
