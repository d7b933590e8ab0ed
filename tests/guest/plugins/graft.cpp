// Grafting a directory that is not the root of its file system into the mount tree, as a
// program may through the VFS object: what the plain C calls cannot do.
#include <vq/orvel_vfs/vfs.h>

using namespace Orvel::Vfs;

// Mounts the directory `dir` (an absolute path) at `at`: 0 or a negative error.
extern "C" int graft_dir(char const *at, char const *dir)
{
  Fs &fs = *orvel_env_posix_vfs_ops;
  while (*dir == '/')
    ++dir;
  cxx::Ref_ptr<File> d;
  int r = fs.root_dir()->openat(dir, 0, 0, &d);
  if (r < 0)
    return r;
  return d ? fs.mount_dir(at, d) : -2;
}
