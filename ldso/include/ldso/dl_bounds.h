/* What a module's dynamic section, hash tables, TLS header and relocations may name: the
   checks that keep a hostile file from making the loader read or write outside the module.
   Every check runs once per module, against the ranges its PT_LOAD headers give it, before
   the first use of what it checks. Pure logic: the same code runs in host tests and fuzz
   targets, on images laid out in ordinary memory (_dl_check_image_in_memory). */
#pragma once
#include <ldso/dl_module.h>

#ifndef DL_HIDDEN
#define DL_HIDDEN __attribute__((visibility("hidden")))
#endif

VQ_BEGIN_DECLS

enum dl_bounds_consts {
  DL_BOUNDS_MAX_SEGMENTS = 16, /* more PT_LOAD headers than this are refused */
  DL_TLS_MAX_ALIGN = 0x10000,  /* PT_TLS alignment: a power of two up to this */
  DL_TLS_MAX_SIZE = 1UL << 30, /* PT_TLS memory size */
};

/* One loaded segment, at run-time addresses. */
typedef struct dl_segment {
  uint64_t start;    /* load base + p_vaddr */
  uint64_t file_end; /* end of the data from the file */
  uint64_t end;      /* end of the memory */
  uint32_t flags;    /* p_flags; PF_W also for text made writable for text relocations */
} dl_segment;

typedef struct dl_module_bounds {
  uint64_t load_base;
  unsigned count;
  dl_segment seg[DL_BOUNDS_MAX_SEGMENTS];
} dl_module_bounds;

/* What a range must be inside of: any segment's memory, its file data, a writable or an
   executable segment. */
enum dl_range_kind {
  DL_IN_MEMORY = 0,
  DL_IN_FILE = 1,
  DL_IN_WRITABLE = 2,
  DL_IN_EXEC = 4,
};

/* The PT_LOAD segments of `phnum` headers at `phdrs` (need not be aligned), loaded at
   `load_base`; with text_writable, read-only segments count as writable too (a module with
   DT_TEXTREL during its relocation). Null when a segment wraps the address space, has more
   file data than memory, or there are more than DL_BOUNDS_MAX_SEGMENTS. */
DL_HIDDEN const char *_dl_bounds_from_phdrs(dl_module_bounds *b, const void *phdrs,
                                            uint64_t phnum, uint64_t load_base,
                                            int text_writable);
/* Non-zero when [addr, addr + len) lies inside one segment of the given kind (bits of
   dl_range_kind). An empty range counts when its address is inside such a segment. */
DL_HIDDEN int _dl_bounds_contain(const dl_module_bounds *b, uint64_t addr, uint64_t len,
                                 unsigned kind);

/* Limits the checks derive for the lookup (the dl_module fields of the same names). */
typedef struct dl_module_limits {
  uint32_t sym_limit;
  uint32_t gnu_symbias;
  uint32_t gnu_chain_limit;
} dl_module_limits;

/* Checks a digested dynamic section (dynamic_info as _dl_parse_dynamic_info leaves it,
   the address entries rebased) against the module's segments: the string table inside file
   data and ending in a NUL; the symbol table, the hash tables with their headers, bloom
   words, buckets and the chain start; the RELA, jump-slot and RELR tables with DT_RELACOUNT
   within its table; the initialiser and finaliser arrays; DT_INIT and DT_FINI in executable
   segments; the GOT words and the TLS descriptor GOT word that loading writes in writable
   ones. Fills *limits. Returns null, or what is wrong (for the message). */
DL_HIDDEN const char *_dl_check_dynamic(const dl_module_bounds *b, const uint64_t *dynamic_info,
                                        dl_module_limits *limits);
/* The same for a PT_TLS header: alignment 0 or a power of two up to DL_TLS_MAX_ALIGN,
   p_filesz <= p_memsz <= DL_TLS_MAX_SIZE, and the image inside file data. */
DL_HIDDEN const char *_dl_check_tls_header(const dl_module_bounds *b, const dl_elf64_phdr *tls);

/* Loading stores the module record and the resolver in GOT words 1 and 2 and the lazy
   resolver in the DT_TLSDESC_GOT word (dynamic_info digested, the GOT rebased): none of
   them may land in the module's program header table of `phnum` entries at run-time
   address `table`, from which relocation takes the places it may write. Null, or what is
   wrong. */
DL_HIDDEN const char *_dl_check_header_stores(uint64_t table, uint64_t phnum, uint64_t load_base,
                                              const uint64_t *dynamic_info);

/* Stops a module at load with "<program>: '<path>' is damaged: <what>". */
DL_HIDDEN void _dl_report_damaged(const char *path, const char *what);

/* Set (a __builtin_setjmp buffer) while dlopen relocates the modules it loaded, under the
   loader's lock: a relocation table found damaged or of an unknown type then returns
   there, the message written, and the open fails as a whole instead of stopping the
   program. Null at start-up and in lazy binding, where there is nothing to return to. */
DL_HIDDEN extern void **_dl_relocation_recovery;

/* The loader's check of its own image at `base`, before it relocates itself: first the
   program header table (inside the page of the ELF header), the loadable segments and the
   dynamic section inside their file data; then, the dynamic section digested, that it
   ended in DT_NULL and what it names (_dl_check_dynamic, and whole RELA entries). Position
   independent, stack only. Null, or the message to stop with, composed in c->text. */
typedef struct dl_own_check {
  dl_module_bounds bounds;
  char text[128];
} dl_own_check;
DL_HIDDEN const char *_dl_check_own_headers(dl_own_check *c, uint64_t base);
DL_HIDDEN const char *_dl_check_own_dynamic(dl_own_check *c, const uint64_t *dynamic_info,
                                            int terminated);
/* One place the loader relocates itself at ([addr, addr + len), run-time addresses): null
   when it lies in a writable segment and a 64-bit place is aligned, else the message. */
DL_HIDDEN const char *_dl_check_own_place(dl_own_check *c, uint64_t addr, uint64_t len);

/* What start-up checks of the program's `phnum` headers at `phdr` (the program loaded at
   `load_base`) before it registers it, walking them in order up to the first PT_TLS: the
   segments (_dl_bounds_from_phdrs); one dynamic section, aligned inside file data, its
   DT_DEBUG entry only in writable memory and outside the header table, ended by DT_NULL,
   what it names (_dl_check_dynamic, the text writable with DT_TEXTREL) and the header
   stores (_dl_check_header_stores); the interpreter path inside file data and ending in a
   NUL at its last byte; a PT_TLS header with memory after the dynamic section
   (_dl_check_tls_header). The dynamic section is digested into c->info (a writable one's
   DT_DEBUG entry receives `debug`). Fills the header pointers of what it found. Null, or
   what is wrong (for the message). */
typedef struct dl_program_check {
  dl_module_bounds bounds;
  uint64_t info[DL_DI_COUNT];
  dl_module_limits limits;
  const dl_elf64_phdr *dynamic; /* null: the program is not linked dynamically */
  const dl_elf64_phdr *interp;
  const dl_elf64_phdr *tls; /* the PT_TLS header the program's block comes from, or null */
} dl_program_check;
DL_HIDDEN const char *_dl_check_program(dl_program_check *c, const dl_elf64_phdr *phdr,
                                        uint64_t phnum, uint64_t load_base, void *debug);

/* The whole check of a shared object as the loader makes it, on a file image in memory:
   the ELF header and program headers (_dl_check_elf_image), then the segments' file data
   copied to `memory` as the loader would map them (memory_size bytes, zeroed first; the
   lowest page of the lowest segment goes to `memory`), the dynamic section digested there
   and checked, and the PT_TLS header. Returns 0 or a load error number
   (DL_LOAD_BAD_CONTENTS for the checks of this file); *what, when given, receives the text
   of a failed check. Reads only `size` bytes of `image` and writes only inside `memory`. */
unsigned long _dl_check_image_in_memory(const void *image, unsigned long size, void *memory,
                                        unsigned long memory_size, const char **what);

VQ_END_DECLS
