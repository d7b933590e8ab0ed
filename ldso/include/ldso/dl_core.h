/* The loader's core services: dynamic-section digest, symbol lookup, formatted output and
   the private heap. The few platform needs (write, page mapping, halting, the UTCB) sit
   behind the hooks below, so the same code runs in the loader and in host tests. */
#pragma once
#include <stdarg.h>
#include <ldso/dl_module.h>

VQ_BEGIN_DECLS

#define DL_HIDDEN __attribute__((visibility("hidden")))

/* Platform primitives of the loader. The loader points them at its VFS routines once its
   file system exists; until then write is null and output is dropped. mmap returns all
   ones on failure. */
typedef struct dl_sys_ops {
  long (*write)(int fd, const void *buf, unsigned long len);
  void *(*mmap)(void *addr, unsigned long len, int prot, int flags, int fd, long offset);
  int (*munmap)(void *addr, unsigned long len);
} dl_sys_ops;
extern DL_HIDDEN dl_sys_ops _dl_sys;

enum dl_mmap_consts {
  DL_PROT_READ = 1,
  DL_PROT_WRITE = 2,
  DL_PROT_EXEC = 4,
  DL_MAP_PRIVATE = 0x2,
  DL_MAP_FIXED = 0x10,
  DL_MAP_ANONYMOUS = 0x20,
};
#define DL_MAP_FAILED ((void *)~0UL)

/* Fatal conditions end here, after their message: the loader never returns. */
DL_HIDDEN __attribute__((noreturn)) void _dl_halt(void);

/* Small freestanding helpers. */
DL_HIDDEN unsigned long _dl_strlen(const char *s);
DL_HIDDEN int _dl_strcmp(const char *a, const char *b);
DL_HIDDEN void *_dl_memset(void *p, int c, unsigned long n);
DL_HIDDEN void *_dl_memcpy(void *d, const void *s, unsigned long n);

/* Dynamic section. */
unsigned long _dl_parse_dynamic_info(dl_elf64_dyn *dynamic, uint64_t *dynamic_info,
                                     void *debug_record, uint64_t load_base);
/* The same, reading at most `size` bytes of entries (the PT_DYNAMIC segment). *terminated
   tells whether a DT_NULL was met inside; the entries before the end are digested either way. */
DL_HIDDEN unsigned long _dl_parse_dynamic_info_bounded(dl_elf64_dyn *dynamic, unsigned long size,
                                                       uint64_t *dynamic_info, void *debug_record,
                                                       uint64_t load_base, int *terminated);

/* Symbol lookup. */
DL_HIDDEN uint32_t _dl_elf_hash(const char *name);
DL_HIDDEN uint32_t _dl_gnu_hash(const char *name);
/* The first acceptable entry for `name` in one module's tables, or null; sysv_hash is
   computed on first use (*have_sysv tells whether it already holds the value). */
DL_HIDDEN const dl_elf64_sym *_dl_lookup_in_module(const dl_module *m, const char *name,
                                                   uint32_t gnu_hash, uint32_t *sysv_hash,
                                                   int *have_sysv, unsigned type_class);
char *_dl_find_hash(const char *name, dl_scope *scope, dl_module *requesting_module,
                    unsigned type_class, dl_sym_ref *result);
unsigned long _dl_higher_prime_number(unsigned long n);

/* Output. */
extern int _dl_debug_file;
void _dl_dprintf(int fd, const char *format, ...);
DL_HIDDEN void _dl_vdprintf(int fd, const char *format, va_list ap);
/* The calling thread's UTCB, or null where there is none (host builds, unless a test sets
   _dl_host_utcb). */
DL_HIDDEN void *_dl_utcb(void);
#if !defined(__aarch64__)
extern DL_HIDDEN void *_dl_host_utcb;
#endif

/* Loader heap. */
extern unsigned long _dl_pagesize;
extern const char *_dl_progname;
extern void *(*_dl_malloc_function)(size_t size);
extern void *(*_dl_calloc_function)(size_t count, size_t size);
extern void *(*_dl_realloc_function)(void *p, size_t size);
extern void (*_dl_free_function)(void *p);
extern void *(*_dl_memalign_function)(size_t alignment, size_t size);

void _dl_setup_malloc(const dl_auxv_pair *auxvt);
void *_dl_malloc(size_t size);
void *_dl_calloc(size_t count, size_t size);
void *_dl_realloc(void *p, size_t size);
void _dl_free(void *p);
void *_dl_memalign(size_t alignment, size_t size);

VQ_END_DECLS
