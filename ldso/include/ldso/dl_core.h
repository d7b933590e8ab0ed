/* The loader's core services: dynamic-section digest, symbol lookup, formatted output and
   the private heap. The few platform needs (write, page mapping, halting, the UTCB) sit
   behind the hooks below, so the same code runs in the loader and in host tests. */
#pragma once
#include <stdarg.h>
#include <ldso/dl_module.h>

#ifndef DL_HIDDEN
#define DL_HIDDEN __attribute__((visibility("hidden")))
#endif
#include <ldso/dl_bounds.h>

VQ_BEGIN_DECLS

/* Platform primitives of the loader. The loader points them at its VFS routines once its
   file system exists; until then write is null and output is dropped. mmap returns all
   ones on failure. */
typedef struct dl_sys_ops {
  long (*write)(int fd, const void *buf, unsigned long len);
  void *(*mmap)(void *addr, unsigned long len, int prot, int flags, int fd, long offset);
  int (*munmap)(void *addr, unsigned long len);
} dl_sys_ops;
extern DL_HIDDEN dl_sys_ops _dl_sys;
/* While set, what the loader writes to descriptor 2 goes here instead (dlopen keeps its
   messages for dlerror). */
extern DL_HIDDEN void (*_dl_message_sink)(const char *text, unsigned long len);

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
/* The same lookup, called inside the loader without going through its GOT. */
DL_HIDDEN char *_dl_find_hash_local(const char *name, dl_scope *scope,
                                    dl_module *requesting_module, unsigned type_class,
                                    dl_sym_ref *result);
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

/* Addresses rounded to the loader's page size. */
static inline uint64_t dl_page_down(uint64_t v) { return v & ~(uint64_t)(_dl_pagesize - 1); }
static inline uint64_t dl_page_up(uint64_t v) { return dl_page_down(v + _dl_pagesize - 1); }
void *_dl_malloc(size_t size);
void *_dl_calloc(size_t count, size_t size);
void *_dl_realloc(void *p, size_t size);
void _dl_free(void *p);
void *_dl_memalign(size_t alignment, size_t size);

VQ_END_DECLS

/* ---- Thread-local storage ------------------------------------------------------------
   The thread pointer addresses a 16-byte control block whose word 0 is the thread's
   dynamic thread vector (DTV); the static blocks follow it at positive offsets and the
   thread library's 1208-byte descriptor lies directly below it. */
VQ_BEGIN_DECLS

enum dl_tls_consts {
  DL_TLS_TCB_SIZE = 16,
  DL_TLS_PTHREAD_DESCR_SIZE = 1208, /* thread descriptor below the TCB */
  DL_TLS_STATIC_SURPLUS = 1664,     /* room for modules placed after start-up */
  DL_TLS_DTV_SURPLUS = 14,          /* spare module entries of a new DTV */
  DL_TLS_SLOTINFO_SURPLUS = 62,     /* entries of a chunk added later */
};

/* A DTV entry. Entry -1 holds the room (counter), entry 0 the generation, entry i module
   i's block, or DL_TLS_UNALLOCATED. */
typedef struct dl_dtv_entry {
  union {
    void *pointer;
    size_t counter;
  };
  uint8_t is_static;
} dl_dtv_entry;
VQ_SIZE_IS(dl_dtv_entry, 16);
#define DL_TLS_UNALLOCATED ((void *)-1L)

typedef struct dl_slotinfo {
  uint64_t gen;
  uint8_t is_static;
  dl_module *map;
} dl_slotinfo;
VQ_SIZE_IS(dl_slotinfo, 24);

typedef struct dl_slotinfo_list {
  size_t len;
  struct dl_slotinfo_list *next;
  dl_slotinfo slotinfo[];
} dl_slotinfo_list;
VQ_SIZE_IS(dl_slotinfo_list, 16);

/* Argument of __tls_get_addr. */
typedef struct dl_tls_index {
  uint64_t ti_module;
  uint64_t ti_offset;
} dl_tls_index;
VQ_SIZE_IS(dl_tls_index, 16);

/* A TLS descriptor in a module's global offset table: the entry returns, in x0, the
   variable's offset from the thread pointer and preserves every other register. */
typedef struct dl_tlsdesc {
  uintptr_t (*entry)(struct dl_tlsdesc *);
  void *arg;
} dl_tlsdesc;
VQ_SIZE_IS(dl_tlsdesc, 16);

/* Argument of the dynamic descriptor; its first two words form a dl_tls_index. */
typedef struct dl_tlsdesc_dynamic {
  uint64_t tlsinfo_module;
  uint64_t tlsinfo_offset;
  uint64_t gen_count;
} dl_tlsdesc_dynamic;
VQ_SIZE_IS(dl_tlsdesc_dynamic, 24);

/* l_tls_desc_table: open addressing with double hashing on the offset. */
typedef struct dl_tlsdesc_table {
  dl_tlsdesc_dynamic **entries;
  size_t size;
  size_t count;
} dl_tlsdesc_table;

/* The ELF64 relocation entry the lazy descriptor resolution reads. */
typedef struct dl_elf64_rela {
  uint64_t r_offset;
  uint64_t r_info; /* symbol index << 32 | type */
  int64_t r_addend;
} dl_elf64_rela;
VQ_SIZE_IS(dl_elf64_rela, 24);

extern size_t _dl_tls_static_size;
extern size_t _dl_tls_static_used;
extern size_t _dl_tls_static_align;
extern size_t _dl_tls_static_nelem;
extern size_t _dl_tls_max_dtv_idx;
extern size_t _dl_tls_generation;
extern int _dl_tls_dtv_gaps;
extern dl_slotinfo_list *_dl_tls_dtv_slotinfo_list;
extern dl_dtv_entry *_dl_initial_dtv;
extern void (*_dl_init_static_tls)(dl_module *map);
/* Set once init_tls has written the thread pointer, so start-up does not write it again. */
extern DL_HIDDEN int _dl_tls_thread_pointer_installed;

/* The module list of start-up; the TLS code holds a weak default definition. */
extern dl_module *_dl_loaded_modules;

/* The thread pointer register (TPIDR_EL0); a plain variable in host builds. */
DL_HIDDEN void *_dl_tls_thread_pointer(void);
DL_HIDDEN void _dl_tls_set_thread_pointer(void *tp);

void *init_tls(void);
int _dl_tls_setup(void);
void *_dl_allocate_tls(void *mem);
void *_dl_allocate_tls_init(void *tcb);
void _dl_deallocate_tls(void *tcb, int free_tcb);
#if defined(__aarch64__)
void *__tls_get_addr(dl_tls_index *ti);
#else
/* The host's C library has its own, under the same name; tests reach this one here. */
void *__tls_get_addr(dl_tls_index *ti) __asm__("_dl_host_tls_get_addr");
#endif
dl_module *_dl_update_slotinfo(unsigned long req_modid);
void _dl_add_to_slotinfo(dl_module *map);
void _dl_get_tls_static_info(size_t *sizep, size_t *alignp);
void *_dl_make_tlsdesc_dynamic(dl_module *map, size_t offset);
DL_HIDDEN void _dl_determine_tlsoffset(void);
/* The start-up _dl_init_static_tls: the calling thread only. */
DL_HIDDEN void _dl_nothread_init_static_tls(dl_module *map);

/* For relocation. The module index of a TLS relocation is the defining module's
   l_tls_modid. _dl_try_allocate_static_tls places a module without a static offset in
   the surplus (0, or -1 when it does not fit); _dl_tls_static_offset returns the
   module's l_tls_offset, placing it first if needed and stopping the loader with
   "cannot allocate memory in static TLS block" when that fails. */
DL_HIDDEN int _dl_try_allocate_static_tls(dl_module *map);
DL_HIDDEN ptrdiff_t _dl_tls_static_offset(dl_module *map);

/* Descriptor entry functions (AArch64 only) and the lazy resolution they use. */
DL_HIDDEN uintptr_t _dl_tlsdesc_return(dl_tlsdesc *td);
DL_HIDDEN uintptr_t _dl_tlsdesc_undefweak(dl_tlsdesc *td);
DL_HIDDEN uintptr_t _dl_tlsdesc_dynamic(dl_tlsdesc *td);
DL_HIDDEN uintptr_t _dl_tlsdesc_lazy(dl_tlsdesc *td);
DL_HIDDEN uintptr_t _dl_tlsdesc_hold(dl_tlsdesc *td);
/* Resolves `td` (argument: its RELA entry) of `map` and installs its final entry; the
   entry functions are passed in so host builds can run it with stand-ins. */
typedef struct dl_tlsdesc_entries {
  void *hold, *ret, *undefweak, *dynamic;
} dl_tlsdesc_entries;
DL_HIDDEN void _dl_tlsdesc_resolve(dl_tlsdesc *td, dl_module *map, const dl_tlsdesc_entries *e);
DL_HIDDEN void _dl_tlsdesc_lazy_fixup(dl_tlsdesc *td, dl_module *map);
DL_HIDDEN void _dl_tlsdesc_hold_wait(dl_tlsdesc *td);
DL_HIDDEN void *_dl_tlsdesc_dynamic_slow(dl_tls_index *ti);

VQ_END_DECLS

/* ---- Relocation and lazy binding ---------------------------------------------------- */
VQ_BEGIN_DECLS

/* Fields of a RELA entry (dl_elf64_rela, declared with the TLS records above). */
static inline uint32_t dl_rela_type(const dl_elf64_rela *r) { return (uint32_t)r->r_info; }
static inline uint32_t dl_rela_sym(const dl_elf64_rela *r) { return (uint32_t)(r->r_info >> 32); }

enum dl_aarch64_reloc {
  DL_R_AARCH64_NONE = 0,
  DL_R_AARCH64_ABS64 = 257,
  DL_R_AARCH64_ABS32 = 258,
  DL_R_AARCH64_ABS16 = 259,
  DL_R_AARCH64_COPY = 1024,
  DL_R_AARCH64_GLOB_DAT = 1025,
  DL_R_AARCH64_JUMP_SLOT = 1026,
  DL_R_AARCH64_RELATIVE = 1027,
  DL_R_AARCH64_TLS_DTPMOD64 = 1028,
  DL_R_AARCH64_TLS_DTPREL64 = 1029,
  DL_R_AARCH64_TLS_TPREL64 = 1030,
  DL_R_AARCH64_TLSDESC = 1031,
  DL_R_AARCH64_IRELATIVE = 1032, /* not supported */
};

/* Debug switches read by relocation. The LD_DEBUG parser owns them; the definitions next
   to the relocation code are weak, all off, and give way to that parser's. */
extern char *_dl_debug; /* the LD_DEBUG value, or null */
extern unsigned long _dl_debug_detail, _dl_debug_symbols, _dl_debug_reloc, _dl_debug_nofixups,
    _dl_debug_bindings;

/* Lazy binding searches the global scope: the scope of the first module of
   _dl_loaded_modules (the program), then the module's own local scope, which holds the
   dependencies of a library loaded by dlopen without RTLD_GLOBAL. The chain is built in
   `chain` (or is the global scope itself, for the program); null without modules. */
DL_HIDDEN dl_scope *_dl_lookup_chain(dl_module *module, dl_scope *chain);

/* Lazy binding reads the global scope without the loader's lock. Once dlopen has changed
   the scope, _dl_scope_published points to a copy of it that never changes; a reader counts
   itself in _dl_scope_readers while it looks, and dlopen and dlclose free a replaced copy,
   or a module, only when no reader counts. */
extern DL_HIDDEN dl_scope *_dl_scope_published;
extern DL_HIDDEN unsigned long _dl_scope_readers;

/* Page protection of the platform (the VFS mprotect routine): 0, or negative on failure.
   Null until the loader's file system exists. */
extern DL_HIDDEN int (*_dl_sys_mprotect)(void *addr, unsigned long len, int prot);

/* TPREL64 places a module without a static offset through _dl_try_allocate_static_tls,
   referred to weakly: without the TLS code such a module cannot be placed, which is fatal. */

/* Relocation of the search list from `node` on (last node first); 0 on success, else the
   number of unresolvable symbols, or 1 for a module with a DT_REL table. */
int _dl_fixup(dl_search_node *node, dl_scope *scope, int now_flag);
/* One RELA table (run-time address, size in bytes) of the node's module. */
int _dl_parse_relocation_information(dl_search_node *node, dl_scope *scope,
                                     unsigned long rel_addr, unsigned long rel_size);
int _dl_parse_lazy_relocation_information(dl_search_node *node, unsigned long rel_addr,
                                          unsigned long rel_size);
/* Lazy binding: the assembly entry (not callable from C) and the resolver it calls with the
   slot's distance in bytes from the first jump slot (word 3 of the global offset table);
   returns the target. */
void _dl_linux_resolve(void);
unsigned long _dl_linux_resolver(dl_module *module, unsigned long distance);
void _dl_protect_relro(dl_module *module);

VQ_END_DECLS

/* ---- Module registration ------------------------------------------------------------ */
VQ_BEGIN_DECLS

/* A new module record, zeroed, appended to _dl_loaded_modules with kind 3 (the caller
   sets the real kind): name copied, dynamic section and base stored, the 42 words of
   dynamic_info copied, and the header of the DT_GNU_HASH (preferred) or DT_HASH table
   digested for the lookup. A GNU table whose bloom word count is not a power of two is
   fatal. dynamic_size is not used. */
dl_module *_dl_add_elf_hash_table(const char *name, uint64_t load_base,
                                  const uint64_t *dynamic_info, dl_elf64_dyn *dynamic,
                                  unsigned long dynamic_size);
/* A copy of s on the loader heap. */
char *_dl_strdup(const char *s);

VQ_END_DECLS

/* ---- Library search and ELF image checks -------------------------------------------- */
VQ_BEGIN_DECLS

/* Load error numbers (_dl_internal_error_number). */
enum dl_load_error {
  DL_LOAD_OK = 0,
  DL_LOAD_CANNOT_OPEN = 1, /* cannot be opened, status unreadable, or the path does not fit */
  DL_LOAD_NOT_ELF = 3,
  DL_LOAD_NOT_AARCH64 = 4,
  DL_LOAD_NOT_SHARED = 5,
  DL_LOAD_CANNOT_MAP = 6,
  DL_LOAD_NO_DYNAMIC = 7,
  DL_LOAD_BAD_CONTENTS = 8, /* the dynamic section or a table names data outside the module */
};

#define DL_DEFAULT_LIB_PATH "/lib:/usr/lib:/usr/X11R6/lib"
enum dl_search_limits {
  DL_NAME_MAX = 1024,      /* longer needed names are refused outright */
  DL_PATH_BUF_SIZE = 2064, /* a candidate with its terminator must fit */
};

/* Tries one candidate path; non-zero when the library was loaded, which ends the search.
   A failing try leaves its error in the error number the search was given. */
typedef int (*dl_try_candidate)(void *ctx, const char *path);

/* The library search up to the file: the name itself when it has a '/', then its base name
   in ldso_dir (a one-element list; null tries nothing), then in DL_DEFAULT_LIB_PATH. Each
   candidate goes to try in order; one that does not fit DL_PATH_BUF_SIZE is skipped with
   error 1. *error is cleared first. Returns 0 when a try succeeded, else the final error of
   the search (*error, or 1 when that is 0) after the "could not find" debug line. */
unsigned long _dl_search_library(const char *name, const char *ldso_dir, dl_try_candidate try_fn,
                                 void *ctx, unsigned long *error);
/* The part of `name` after its last '/'. */
DL_HIDDEN const char *_dl_base_name(const char *name);

enum dl_elf_consts {
  DL_ELFCLASS64 = 2,
  DL_ELFDATA2LSB = 1,
  DL_ET_DYN = 3,
  DL_EM_AARCH64 = 183,
  DL_PT_LOAD = 1,
  DL_PT_DYNAMIC = 2,
  DL_PT_INTERP = 3,
  DL_PT_PHDR = 6,
  DL_PT_TLS = 7,
  DL_PT_GNU_RELRO = 0x6474e552,
  DL_PF_X = 1,
  DL_PF_W = 2,
  DL_PF_R = 4,
  DL_FIXED_ADDRESS_MIN = 0x1000000, /* a first PT_LOAD above this: a fixed-address library */
};

/* What the first scan of the program headers found. Header indexes are -1 when absent. */
typedef struct dl_image_layout {
  uint64_t min_vaddr, max_vaddr; /* lowest PT_LOAD address, highest p_vaddr + p_memsz */
  int fixed;                     /* a fixed-address library */
  int dynamic, tls, relro;       /* the last PT_DYNAMIC, non-empty PT_TLS, PT_GNU_RELRO */
  uint16_t phnum;
  uint64_t phoff;
} dl_image_layout;

/* Checks a shared object's image before it is mapped: `size` bytes at `image` (the start of
   the file; only the first page counts). The file header, a program header table inside the
   first page, segments whose ranges neither overflow nor overlap, and a dynamic section
   inside the file part of a PT_LOAD. Returns 0 and fills *layout, or the load error after
   writing its message for `path` to descriptor 2. Never reads outside the image. */
unsigned long _dl_check_elf_image(const void *image, unsigned long size, const char *path,
                                  dl_image_layout *layout);
/* The checks of a library whose image passed _dl_check_elf_image, once its segments are
   mapped at load_base and its dynamic section is digested into dynamic_info: its segments,
   its program header table mapped where the module record will point, _dl_check_dynamic
   and the PT_TLS header. Null, or what is wrong. */
DL_HIDDEN const char *_dl_check_library(const void *image, const dl_image_layout *layout,
                                        uint64_t load_base, const uint64_t *dynamic_info,
                                        dl_module_limits *limits);
DL_HIDDEN const char *_dl_check_phdrs_mapped(const void *image, const dl_image_layout *layout);
/* The program header `index` of a checked image, copied out (the table need not be aligned). */
DL_HIDDEN void _dl_image_phdr(const void *image, const dl_image_layout *layout, unsigned index,
                              dl_elf64_phdr *out);
/* The name at `offset` in a string table of `size` bytes, or null when the offset lies
   outside the table or the name has no terminator inside it. */
DL_HIDDEN const char *_dl_strtab_name(const char *strtab, unsigned long size,
                                      unsigned long offset);

VQ_END_DECLS

/* ---- Environment, debug settings and the initialisation order ----------------------- */
VQ_BEGIN_DECLS

/* The value of `name` in envp (an entry "name=value"), or null. The name must be followed
   directly by '=': "LD_DEBUG" does not match "LD_DEBUG_OUTPUT=...". */
char *_dl_getenv(const char *name, char **envp);
/* Removes every entry _dl_getenv would match, closing the gaps; a new terminating null
   follows the entries that remain. */
void _dl_unsetenv(const char *name, char **envp);

/* The remaining debug switches (the others are declared with relocation). */
extern unsigned long _dl_debug_move, _dl_debug_vdso;

/* Opens a file for the debug output: a descriptor, or negative on failure. */
typedef int (*dl_open_fn)(const char *path, int flags, int mode);
enum dl_debug_output_consts {
  DL_DEBUG_OUTPUT_FLAGS = 0x41, /* write-only, created */
  DL_DEBUG_OUTPUT_MODE = 0644,
};
/* Debug settings from LD_DEBUG and LD_DEBUG_OUTPUT. _dl_debug and the seven flags are
   recomputed from envp; LD_DEBUG_OUTPUT names the file <value>.10, opened with open_fn (a
   null open_fn counts as a failed open, which keeps descriptor 2). */
DL_HIDDEN void _dl_setup_debug(char **envp, dl_open_fn open_fn);

/* The initialisation list: the modules after `program` in load order, then sorted so that
   each module at position 2 or later has no dependency at positions 1 up to its own minus
   one. Position 0 stays where it is. Stored for _dl_fini. */
DL_HIDDEN void _dl_build_init_list(dl_module *program);
/* The dependency sort alone, on `count` modules at `list`. A dependency cycle among the
   positions 1 and above is broken by taking the candidate reached when the search starts
   to repeat itself; a module naming itself is ignored. */
DL_HIDDEN void _dl_sort_init_list(dl_module **list, unsigned long count);
extern DL_HIDDEN dl_module **_dl_init_list;
extern DL_HIDDEN unsigned long _dl_init_list_count;
/* The initialisation pass over the list, last position first; each module's deps are
   cleared and each runs once (DL_STATE_INIT_DONE). */
DL_HIDDEN void _dl_run_init_list(void);
/* One module's initialisers (DT_INIT, then its array) or finalisers (its array, then
   DT_FINI), each at most once by its state bit. */
DL_HIDDEN void _dl_init_module(dl_module *m);
DL_HIDDEN void _dl_fini_module(dl_module *m);

void _dl_run_init_array(dl_module *module);
void _dl_run_fini_array(dl_module *module);
void _dl_app_init_array(void);
void _dl_app_fini_array(void);
/* The libraries' finalisers, first position first, each once (DL_STATE_FINI_DONE); it may
   be re-entered from a finaliser. */
void _dl_fini(void);

VQ_END_DECLS

/* ---- Opening and mapping libraries, start-up ----------------------------------------- */
VQ_BEGIN_DECLS

/* The loader's stat record, as its file system fills it. */
typedef struct dl_stat {
  uint64_t st_dev; /* a selector of the file's backing object */
  uint64_t st_ino;
  uint32_t st_mode;
  uint64_t st_nlink;
  uint32_t st_uid;
  uint32_t st_gid;
  int64_t st_size;
} dl_stat;
VQ_SIZE_IS(dl_stat, 48);
VQ_OFFSET_IS(dl_stat, st_mode, 16);
VQ_OFFSET_IS(dl_stat, st_size, 40);

/* The file primitives of library loading (the loader's VFS routines once it exists).
   same_object tells whether two capability selectors name one kernel object. */
typedef struct dl_file_ops {
  int (*open)(const char *path, int flags, unsigned mode);
  int (*close)(int fd);
  long (*read)(int fd, void *buf, unsigned long len);
  int (*fstat)(int fd, dl_stat *st);
  int (*stat)(const char *path, dl_stat *st);
  int (*same_object)(uint64_t a, uint64_t b);
} dl_file_ops;
extern DL_HIDDEN dl_file_ops _dl_file;

enum dl_load_flags {
  DL_LOAD_NO_LOAD = 0x4,        /* only an already loaded library */
  DL_LOAD_SETUID_ONLY = 0x4000000, /* only files with the set-user-ID bit */
  DL_MAP_RESERVE = 0x1000000,   /* mmap: reserve address space without backing */
  DL_S_ISUID = 0x800,
};

extern unsigned long _dl_internal_error_number;
extern unsigned long _dl_error_number;

dl_module *_dl_load_shared_library(unsigned flags, dl_search_node **last_node,
                                   dl_module *needing_module, char *name, int trace);
dl_module *_dl_load_elf_shared_library(unsigned flags, dl_search_node **last_node,
                                       const char *path);

/* Appends a zeroed search node for `m` after *last_node and makes it the last node. */
DL_HIDDEN dl_search_node *_dl_append_search_node(dl_search_node **last_node, dl_module *m);
/* Protection bits (PROT_*) of a segment's p_flags. */
DL_HIDDEN int _dl_segment_prot(uint32_t p_flags);

/* The loader's own file name: a needed entry whose last component it is means the loader. */
#define DL_LOADER_NAME "libloader.so"
/* The last path component of a needed name, for recognising the loader. Trailing '/'
   characters are dropped in a copy in `buf` (the string table may be read-only), which is
   also the name to search (*search_name; the name itself when it does not fit). A name
   whose only '/' is its first character stays whole. */
DL_HIDDEN const char *_dl_needed_component(const char *name, char *buf, unsigned long size,
                                           char **search_name);
/* The next DT_NEEDED entry of m from *cursor (set it to m->dynamic first): 1 with the name
   to search in *search_name (buf holds DL_NAME_MAX + 1 bytes) and *is_loader when the entry
   names the loader; 0 after the last; -1 when the name lies outside the string table (the
   loader's message written). */
DL_HIDDEN int _dl_next_needed(const dl_module *m, const dl_elf64_dyn **cursor, char *buf,
                              char **search_name, int *is_loader);
/* Records dep among m's needed modules; 0 when memory runs out (the message written). */
DL_HIDDEN int _dl_add_dep(dl_module *m, dl_module *dep);
/* A module with DT_TEXTREL gets its text segments' protection back after relocation. */
DL_HIDDEN void _dl_restore_text_protection(dl_module *m);

/* The local scope of every module after the program (depth first over deps). */
DL_HIDDEN void _dl_build_local_scopes(dl_module *program);
/* The local scope of one module, replacing none (dlopen builds it for a new library);
   -1 when memory runs out. */
DL_HIDDEN int _dl_build_local_scope(dl_module *m);

/* The debugger rendezvous record. */
typedef struct dl_r_debug {
  int32_t r_version;
  dl_module *r_map;
  void (*r_brk)(void);
  int32_t r_state; /* 0 consistent, 1 adding */
  uint64_t r_ldbase;
} dl_r_debug;
VQ_SIZE_IS(dl_r_debug, 40);
VQ_OFFSET_IS(dl_r_debug, r_map, 8);
VQ_OFFSET_IS(dl_r_debug, r_brk, 16);
VQ_OFFSET_IS(dl_r_debug, r_state, 24);
VQ_OFFSET_IS(dl_r_debug, r_ldbase, 32);

extern dl_auxv_pair _dl_auxvt[DL_AUXVT_COUNT];
extern dl_auxv_pair *_dl_auxv_start;
extern void *__libc_stack_end;
extern const char *_dl_ldsopath;
extern int _dl_secure;
extern dl_search_node *_dl_symbol_tables;
extern dl_r_debug *_dl_debug_addr;
extern uintptr_t __stack_chk_guard;
extern void **(*_dl_error_catch_tsd)(void);

void _dl_debug_state(void);
uintptr_t _dl_setup_stack_chk_guard(void);
void load_vdso(void *sysinfo_ehdr, char **envp);
unsigned long _dl_get_ready_to_run(dl_module *loader_record, uint64_t loader_base, char **envp,
                                   char **argv);

VQ_END_DECLS
