// The loader's own initialisers and its file primitives. The first initialiser sets up the
// capability allocator, the second the file system; from then on the loader's output,
// heap pages and library files go through that file system. Until it exists the heap takes
// its pages from a pool inside the loader's own image.
#include <ldso/dl_core.h>
#include <orvel/util/cap_alloc.h>
#include <vq/orvel_vfs/loader.h>
#include <vq/sys/kobj.h>

extern "C" orvel_env_record *orvel_global_env;

namespace {

// Enough for the file system object and the first heap blocks of start-up.
constexpr unsigned long kEarlyPoolSize = 64 * 1024;
alignas(4096) unsigned char early_pool[kEarlyPoolSize];
unsigned long early_used = 0;

void *early_mmap(void *, unsigned long len, int, int flags, int, long) {
  len = (len + 4095) & ~4095UL;
  if (!(flags & DL_MAP_ANONYMOUS) || len > kEarlyPoolSize - early_used) return DL_MAP_FAILED;
  void *p = early_pool + early_used;
  early_used += len;
  return p;
}

// The loader's views differ from the routines in a const and in the stat record's name.
int vfs_mprotect(void *addr, unsigned long len, int prot) {
  return orvel_vfs_ldr_mprotect(addr, len, prot);
}
int vfs_fstat(int fd, dl_stat *st) {
  return orvel_vfs_ldr_fstat(fd, reinterpret_cast<struct orvel_vfs_ldr_stat *>(st));
}
int vfs_stat(const char *path, dl_stat *st) {
  return orvel_vfs_ldr_stat(path, reinterpret_cast<struct orvel_vfs_ldr_stat *>(st));
}
static_assert(sizeof(dl_stat) == sizeof(struct orvel_vfs_ldr_stat));

// Two selectors name one object: asked of the own task capability.
int same_object(uint64_t a, uint64_t b) {
  return vq_task_cap_equal(a, b, static_cast<vq_utcb_t *>(_dl_utcb())) > 0;
}

__attribute__((constructor(101))) void init_cap_alloc() {
  _dl_sys.mmap = early_mmap;
  if (orvel_global_env) orvel_util_loader_cap_alloc_init(orvel_global_env);
}

__attribute__((constructor(102))) void init_file_system() {
  if (!orvel_global_env) return;
  orvel_vfs_init(orvel_global_env);
  _dl_sys.write = orvel_vfs_ldr_write;
  _dl_sys.mmap = orvel_vfs_ldr_mmap;
  _dl_sys.munmap = orvel_vfs_ldr_munmap;
  _dl_sys_mprotect = vfs_mprotect;
  _dl_file = {orvel_vfs_ldr_open, orvel_vfs_ldr_close, orvel_vfs_ldr_read, vfs_fstat, vfs_stat,
              same_object};
}

}  // namespace
