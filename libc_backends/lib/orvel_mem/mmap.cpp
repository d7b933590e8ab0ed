// Memory-mapping calls: thin wrappers around the VFS object's mapping interface, and the
// heap growth of the portable malloc on anonymous mappings.
#include <orvel_libc/backend.h>

using Orvel::Libc::result;
using Orvel::Libc::set_errno;

namespace {

enum : int {
  PAGE = 4096,
  PROT_READ_WRITE = 0x3,
  MAP_PRIVATE_ANON = 0x22,
  MREMAP_FIXED_FLAG = 2,
};
void *const MAP_FAILED_ADDR = reinterpret_cast<void *>(-1L);

Orvel::Vfs::Mapping_ops *mapping() { return Orvel::Libc::vfs(); }

// End of the most recent block of uclibc_morecore.
char *break_pointer = nullptr;

}  // namespace

extern "C" {

void *mmap2(void *addr, size_t len, int prot, int flags, int fd, off_t page_offset) {
  void *out = nullptr;
  int r = mapping()->mmap2(addr, len, prot, flags, fd, page_offset, &out);
  if (r < 0) {
    set_errno(-r);
    return MAP_FAILED_ADDR;
  }
  return out;
}

void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset) {
  if (offset % PAGE) {
    set_errno(22);  // EINVAL
    return MAP_FAILED_ADDR;
  }
  return mmap2(addr, len, prot, flags, fd, offset / PAGE);
}

void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off_t offset)
    __attribute__((alias("mmap")));

int munmap(void *addr, size_t len) { return result<int>(mapping()->munmap(addr, len)); }

void *mremap(void *old_addr, size_t old_size, size_t new_size, int flags, ...) {
  void *target = nullptr;
  if (flags & MREMAP_FIXED_FLAG) {
    __builtin_va_list ap;
    __builtin_va_start(ap, flags);
    target = __builtin_va_arg(ap, void *);
    __builtin_va_end(ap);
  }
  int r = mapping()->mremap(old_addr, old_size, new_size, flags, &target);
  if (r < 0) {
    set_errno(-r);
    return MAP_FAILED_ADDR;
  }
  return target;
}

int mprotect(void *addr, size_t len, int prot) {
  return result<int>(mapping()->mprotect(addr, len, prot));
}

int msync(void *addr, size_t len, int flags) {
  return result<int>(mapping()->msync(addr, len, flags));
}

int madvise(void *addr, size_t len, int advice) {
  return result<int>(mapping()->madvise(addr, len, advice));
}

// Nothing is paged out on this system: locking memory has nothing to do.
int mlock(const void *, size_t) { return 0; }
int mlock2(const void *, size_t, unsigned int) { return 0; }
int munlock(const void *, size_t) { return 0; }
int mlockall(int) { return 0; }
int munlockall(void) { return 0; }

int getpagesize(void) { return PAGE; }

// sbrk's contract on fresh anonymous blocks: successive blocks need not be adjacent.
void *uclibc_morecore(long increment) {
  if (increment <= 0) return break_pointer;
  unsigned long size = (static_cast<unsigned long>(increment) + PAGE - 1) & ~static_cast<unsigned long>(PAGE - 1);
  void *block = mmap2(nullptr, size, PROT_READ_WRITE, MAP_PRIVATE_ANON, 0, 0);
  if (block == MAP_FAILED_ADDR) return MAP_FAILED_ADDR;
  break_pointer = static_cast<char *>(block) + size;
  return block;
}

}  // extern "C"

ORVEL_LIBC_HIDDEN_ALIAS(mmap);
ORVEL_LIBC_HIDDEN_ALIAS(munmap);
ORVEL_LIBC_HIDDEN_ALIAS(mremap);
ORVEL_LIBC_HIDDEN_ALIAS(mprotect);
ORVEL_LIBC_HIDDEN_ALIAS(getpagesize);
