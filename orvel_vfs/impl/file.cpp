// Path resolution relative to a file: mount tree first, then the directory's get_entry.
#include <vq/orvel_vfs/file.h>

namespace Orvel::Vfs {

int File::openat(char const *path, int flags, mode_t mode, cxx::Ref_ptr<File> *out)
{
  // No count is taken on this file: the caller holds one for the duration of the call.
  File *dir = this;
  char const *rest = path;
  cxx::Ref_ptr<File> mounted;  // keeps the directory asked alive once the mount node goes
  cxx::Ref_ptr<Mount_tree> exact;

  if (_mount_link)
    {
      cxx::Ref_ptr<Mount_tree> mount;
      Path r = _mount_link->lookup(Path::of(path), &exact, &mount);
      if (mount->mounted())
        {
          mounted = mount->mounted();
          dir = mounted.get();
          rest = r.path;
        }
    }

  if (is_be_default(dir, &Dir_file::get_entry))
    return -Enotdir;

  int res = dir->get_entry(rest, flags, mode, out);
  // Files opened at a node of the tree keep walking the tree from there.
  if (res >= 0 && out && *out && !(*out)->_mount_link && exact)
    (*out)->_mount_link = exact;
  return res;
}

}  // namespace Orvel::Vfs
