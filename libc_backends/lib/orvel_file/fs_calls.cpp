// File-system calls: mount over the registered file-system types, the statistics calls
// (fixed figures until file systems report their own), and the calls no file system here
// supports.
#include "file_calls.h"

#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Orvel::Libc::Files;
using Orvel::Libc::result;
using Orvel::Libc::set_errno;
using Orvel::Vfs::Fs_type;

namespace {

enum : long {
  Fs_magic = 0x6c76724f,  // "Orvl"
  Block_size = 4096,
  Fragment_size = 16,
  Name_max = 16,
};

template <class Statfs>
void fill_statfs(Statfs *buf)
{
  buf->f_type = Fs_magic;
  buf->f_bsize = Block_size;
  buf->f_blocks = 2;
  buf->f_bfree = 0;
  buf->f_bavail = 0;
  buf->f_files = 2;
  buf->f_ffree = 0;
  buf->f_fsid.__val[0] = 0;
  buf->f_fsid.__val[1] = 0;
  buf->f_namelen = Name_max;
  buf->f_frsize = Fragment_size;
  buf->f_flags = 0;
}

template <class Statvfs>
void fill_statvfs(Statvfs *buf)
{
  buf->f_bsize = Block_size;
  buf->f_frsize = Fragment_size;
  buf->f_blocks = 2;
  buf->f_bfree = 0;
  buf->f_bavail = 0;
  buf->f_files = 2;
  buf->f_ffree = 0;
  buf->f_favail = 0;
  buf->f_fsid = 0;
  buf->f_flag = 0;
  buf->f_namemax = Name_max;
}

// Mounts what `t` makes of source at target: 0, or a negative error.
int mount_type(Fs_type *t, char const *source, char const *target, unsigned long flags,
               void const *data)
{
  File_ref dir;
  int r = t->mount(source, flags, data, &dir);
  if (r < 0)
    return r;
  return fs()->mount_dir(target, dir);
}

}  // namespace

// The VFS core's files are deleted through their own tables; these only complete the
// destructors of the interface classes that the VFS headers instantiate here. Weak, since
// another backend may need them too, and hidden, so that no other module binds to them.
__attribute__((weak)) void operator delete(void *p) noexcept { Orvel::Libc::vfs()->free(p); }
__attribute__((weak)) void operator delete(void *p, size_t) noexcept { Orvel::Libc::vfs()->free(p); }
__asm__(".hidden _ZdlPv\n\t.hidden _ZdlPvm");

extern "C" {

ORVEL_FILE_PUBLIC(mount)
int mount(char const *source, char const *target, char const *fstype, unsigned long flags,
          void const *data)
{
  if (fstype && __builtin_strcmp(fstype, "auto") == 0)
    {
      // The first type that can make something of source and graft it wins; the errors of
      // the others are not reported.
      for (Fs_type *t = fs()->first_fs_type(); t; t = t->next_fs_type())
        if (mount_type(t, source, target, flags, data) == 0)
          return 0;
      return int(set_errno(ENODEV));
    }
  Fs_type *t = fs()->find_fs_type(fstype);
  if (!t)
    return int(set_errno(ENODEV));
  return result<int>(mount_type(t, source, target, flags, data));
}
libc_hidden_def(mount)

ORVEL_FILE_PUBLIC(chroot)
int chroot(char const *) { return int(set_errno(EIO)); }
libc_hidden_def(chroot)

ORVEL_FILE_PUBLIC(mkfifo)
int mkfifo(char const *, mode_t) { return int(set_errno(EPERM)); }
libc_hidden_def(mkfifo)

ORVEL_FILE_PUBLIC(mknod)
int mknod(char const *, mode_t, dev_t) { return int(set_errno(EINVAL)); }
libc_hidden_def(mknod)

ORVEL_FILE_PUBLIC(chown)
int chown(char const *, uid_t, gid_t) { return int(set_errno(EINVAL)); }
libc_hidden_def(chown)

ORVEL_FILE_PUBLIC(fchown)
int fchown(int, uid_t, gid_t) { return int(set_errno(EINVAL)); }
libc_hidden_def(fchown)

ORVEL_FILE_PUBLIC(lchown)
int lchown(char const *, uid_t, gid_t) { return int(set_errno(EINVAL)); }
libc_hidden_def(lchown)

ORVEL_FILE_PUBLIC(statfs)
int statfs(char const *path, struct statfs *buf)
{
  printf("orvel-statfs(%s, ...): to be implemented\n", path);
  fill_statfs(buf);
  return 0;
}
libc_hidden_def(statfs)

ORVEL_FILE_PUBLIC(statfs64)
int statfs64(char const *path, struct statfs64 *buf)
{
  printf("orvel-statfs64(%s, ...): to be implemented\n", path);
  fill_statfs(buf);
  return 0;
}
libc_hidden_def(statfs64)

ORVEL_FILE_PUBLIC(statvfs)
int statvfs(char const *path, struct statvfs *buf)
{
  printf("orvel-statvfs(%s, ...): to be implemented\n", path);
  fill_statvfs(buf);
  return 0;
}
libc_hidden_def(statvfs)

ORVEL_FILE_PUBLIC(statvfs64)
int statvfs64(char const *path, struct statvfs64 *buf)
{
  printf("orvel-statvfs64(%s, ...): to be implemented\n", path);
  fill_statvfs(buf);
  return 0;
}
libc_hidden_def(statvfs64)

ORVEL_FILE_PUBLIC(fstatvfs)
int fstatvfs(int fd, struct statvfs *buf)
{
  printf("orvel-fstatvfs(%d, ...): to be implemented\n", fd);
  fill_statvfs(buf);
  return 0;
}
libc_hidden_def(fstatvfs)

ORVEL_FILE_PUBLIC(fstatvfs64)
int fstatvfs64(int fd, struct statvfs64 *buf)
{
  printf("orvel-fstatvfs(%d, ...): to be implemented\n", fd);
  fill_statvfs(buf);
  return 0;
}
libc_hidden_def(fstatvfs64)

}  // extern "C"
