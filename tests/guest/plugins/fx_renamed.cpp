// liborvelvfs-fs-fxother.so: a plugin that registers a type of another name, "fxrenamed",
// whose mounts are one empty directory.
#include <stdio.h>

#include <vq/orvel_vfs/vfs.h>

using namespace Orvel::Vfs;

extern "C" __attribute__((visibility("hidden"))) void __cxa_pure_virtual() {}
void operator delete(void *) noexcept {}
void operator delete(void *, size_t) noexcept {}
__asm__(".hidden _ZdlPv\n\t.hidden _ZdlPvm");

inline void *operator new(size_t, void *where) noexcept { return where; }

namespace {

class Empty_dir final : public Be_file
{
  int fstat64(struct stat64 *st) const override
  {
    *st = {};
    st->st_mode = 040755;
    return 0;
  }
};

// Built in place at load and never destroyed (no exit-time destructor to register).
alignas(Empty_dir) unsigned char dir_store[sizeof(Empty_dir)];
Empty_dir *dir;

class Renamed final : public Fs_type
{
public:
  constexpr Renamed() : Fs_type("fxrenamed") {}
  int mount(char const *source, unsigned long, void const *, cxx::Ref_ptr<File> *out) override
  {
    printf("fxrenamed: mount %s\n", source);
    *out = cxx::Ref_ptr<File>(dir);
    return 0;
  }
};

Renamed type;

__attribute__((constructor)) void init()
{
  dir = new (dir_store) Empty_dir;
  dir->add_ref();  // never deleted
  printf("fxother: loaded, add_fs_type %d\n",
         static_cast<Fs *>(orvel_env_posix_vfs_ops)->add_fs_type(&type));
}

}  // namespace
