// The C++ deallocation functions of the VFS core, in an object of their own so that a
// program that brings its own takes precedence.
#include <vq/orvel_vfs/vfs_impl.h>

// The loader has no C++ heap: whatever the VFS core deletes came from the VFS object's
// heap. The symbols are hidden, so that no other module of the program ever binds to them.
void operator delete(void *p) noexcept
{
  Orvel::Vfs::Vfs_impl::get().free(p);
}

void operator delete(void *p, size_t) noexcept
{
  Orvel::Vfs::Vfs_impl::get().free(p);
}

__asm__(".hidden _ZdlPv\n\t.hidden _ZdlPvm");
