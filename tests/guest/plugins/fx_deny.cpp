// liborvelvfs-fs-fxdeny.so: the type "fxdeny", whose mounts all fail with EACCES.
#include <errno.h>
#include <stdio.h>

#include <vq/orvel_vfs/vfs.h>

using namespace Orvel::Vfs;

namespace {

// Registers one static type object as the library loads; its mount only prints the source and
// returns the error, leaving the out reference untouched.
class Deny final : public Fs_type
{
public:
  // Being constexpr, this lets the static object be constant-initialised, so it is ready before
  // init registers its address.
  constexpr Deny() : Fs_type("fxdeny") {}
  int mount(char const *source, unsigned long, void const *, cxx::Ref_ptr<File> *) override
  {
    printf("fxdeny: mount %s refused\n", source);
    return -EACCES;
  }
};

Deny type;

__attribute__((constructor)) void init()
{
  printf("fxdeny: loaded, add_fs_type %d\n",
         static_cast<Fs *>(orvel_env_posix_vfs_ops)->add_fs_type(&type));
}

}  // namespace
