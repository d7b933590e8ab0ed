/* The VFS core's side of libloader: what the loader calls, and what it provides.

   The loader calls orvel_vfs_init once, from its own initialisers, after the environment
   record is known, its capability allocator is active and its heap is set up, and before it
   loads any library. From then on its own code opens, reads and maps files only through
   the nine orvel_vfs_ldr_* routines, which sit directly on the VFS object and resolve paths
   from the root directory (never the working directory) without stripping slashes.

   The loader provides its heap as _dl_malloc and _dl_free: the VFS object's malloc and
   free, and with them every heap object of the VFS core, use them. They are weak here so
   that the core links on its own; without them malloc fails. For a file-system type it
   does not know, find_fs_type loads a plugin with the dlopen it finds through the
   loader's symbol lookup (_dl_find_hash over _dl_loaded_modules), when there is one. */
#pragma once
#include <stddef.h>
#include <vq/sys/env.h>

VQ_BEGIN_DECLS

/* Builds the VFS object: root directory over env's named capabilities, the console on
   descriptors 0, 1 and 2, the three built-in protocol factories; publishes the object in
   orvel_env_posix_vfs_ops. Later calls do nothing. */
void orvel_vfs_init(orvel_env_record *env);

/* The loader's stat record: what fstat and stat copy from the file's fstat64 record. */
struct orvel_vfs_ldr_stat {
  unsigned long long st_dev;   /* a selector of the file's backing object */
  unsigned long long st_ino;
  unsigned int st_mode;
  unsigned long long st_nlink; /* not written */
  unsigned int st_uid;
  unsigned int st_gid;
  long long st_size;
};
VQ_SIZE_IS(struct orvel_vfs_ldr_stat, 48);
VQ_OFFSET_IS(struct orvel_vfs_ldr_stat, st_ino, 8);
VQ_OFFSET_IS(struct orvel_vfs_ldr_stat, st_mode, 16);
VQ_OFFSET_IS(struct orvel_vfs_ldr_stat, st_nlink, 24);
VQ_OFFSET_IS(struct orvel_vfs_ldr_stat, st_uid, 32);
VQ_OFFSET_IS(struct orvel_vfs_ldr_stat, st_gid, 36);
VQ_OFFSET_IS(struct orvel_vfs_ldr_stat, st_size, 40);

/* A descriptor, or a negative error number. */
int orvel_vfs_ldr_open(char const *path, int flags, unsigned int mode);
/* 0, or -EBADF. */
int orvel_vfs_ldr_close(int fd);
/* Bytes read or written, or a negative error number; a write of 0 bytes is 0 at once. */
long orvel_vfs_ldr_read(int fd, void *buf, size_t len);
long orvel_vfs_ldr_write(int fd, void const *buf, size_t len);
/* 0 with *st filled, or a negative error number. */
int orvel_vfs_ldr_fstat(int fd, struct orvel_vfs_ldr_stat *st);
int orvel_vfs_ldr_stat(char const *path, struct orvel_vfs_ldr_stat *st);
/* The mapping's address, or all ones; offset in bytes (divided down to pages). */
void *orvel_vfs_ldr_mmap(void *addr, size_t len, int prot, int flags, int fd, long offset);
int orvel_vfs_ldr_munmap(void *addr, size_t len);
int orvel_vfs_ldr_mprotect(void const *addr, size_t len, int prot);

/* Provided by the loader. */
void *_dl_malloc(size_t size) __attribute__((weak));
void _dl_free(void *p) __attribute__((weak));

VQ_END_DECLS
