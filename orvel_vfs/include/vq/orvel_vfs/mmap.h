// The memory-mapping manager: mmap2, munmap, mremap, mprotect, msync and madvise.
//
// The VFS object calls these from its Mapping_ops operations, handing over a Context that
// names its own state (the eager commit flag and the anonymous pool) and its descriptor
// table. Mappings live in the region manager; the only state kept here is the pool, a bump
// allocator over a shared 256 MiB dataspace whose space is never reused.
//
// Every capability count goes through the active allocator, __rtld_orvel_virt_cap_alloc,
// as it is at the time of the call (libc's start-up replaces the loader's).
#pragma once

#include <vq/cxx/ref_ptr.h>
#include <vq/orvel_vfs/types.h>
#include <vq/sys/env.h>

namespace Orvel {
class Cap_allocator;
}

namespace Orvel::Vfs {

class File;

namespace Mmap {

// The anonymous pool, a field of the VFS object. Value-initialise it with Pool{}.
struct Pool
{
  unsigned long used = 0;                 // bytes handed out from the current pool dataspace
  vq_cap_idx_t cap = VQ_INVALID_CAP;      // current pool dataspace
  Orvel::Cap_allocator *owner = nullptr;  // allocator holding the VFS object's count on cap
};

// What a call may touch of the VFS object.
struct Context
{
  unsigned char const *eager;    // eager commit flag: 1 commits every carved range at once
  Pool *pool;
  orvel_env_record const *env;   // region manager (rm) and memory allocator (mem_alloc)
  // The open file at descriptor fd (counted), or null: the descriptor table's file_at.
  cxx::Ref_ptr<File> (*file_at)(void *vfs, int fd);
  void *vfs;                     // passed to file_at
};

// Flag values of the C library.
enum : int
{
  Prot_read = 1,
  Prot_write = 2,
  Prot_exec = 4,
  Map_shared = 1,
  Map_private = 2,
  Map_fixed = 0x10,
  Map_anonymous = 0x20,
  Map_reserve_only = 0x1000000,  // reserve address space, attach nothing
  Mremap_maymove = 1,
  Mremap_fixed = 2,
};

// 0 with the mapping's address in *result, or a negative error. page_offset counts pages
// of 4096 bytes into the file.
int mmap2(Context const &ctx, void *addr, size_t len, int prot, int flags, int fd,
          long page_offset, void **result) noexcept;
int munmap(Context const &ctx, void *addr, size_t len) noexcept;
// *new_addr is in/out: the target with MREMAP_FIXED, the result on success.
int mremap(Context const &ctx, void *old_addr, size_t old_size, size_t new_size, int flags,
           void **new_addr) noexcept;
// -EPERM when prot asks for PROT_WRITE, else 0; nothing changes either way.
int mprotect(Context const &ctx, void const *addr, size_t len, int prot) noexcept;
int msync(Context const &ctx, void *addr, size_t len, int flags) noexcept;      // 0
int madvise(Context const &ctx, void *addr, size_t len, int advice) noexcept;   // 0

}  // namespace Mmap
}  // namespace Orvel::Vfs
