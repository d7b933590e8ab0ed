/* The loader's records: ELF entries it reads, the module record, scopes, search and
   dependency nodes, and the layout of the digested dynamic section. Plain data, so the
   same header serves the loader, libc (dl_iterate_phdr, _dl_find_object) and host tests. */
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <vq/sys/compiler.h>

VQ_BEGIN_DECLS

/* ELF64 dynamic entry and symbol, as the loader reads them from a mapped image. */
typedef struct dl_elf64_dyn {
  int64_t d_tag;
  uint64_t d_val; /* value or link-time address */
} dl_elf64_dyn;
VQ_SIZE_IS(dl_elf64_dyn, 16);

typedef struct dl_elf64_sym {
  uint32_t st_name;  /* offset into the string table */
  uint8_t st_info;   /* binding << 4 | type */
  uint8_t st_other;  /* visibility in the low 2 bits */
  uint16_t st_shndx; /* 0: undefined here */
  uint64_t st_value;
  uint64_t st_size;
} dl_elf64_sym;
VQ_SIZE_IS(dl_elf64_sym, 24);
VQ_OFFSET_IS(dl_elf64_sym, st_info, 4);
VQ_OFFSET_IS(dl_elf64_sym, st_other, 5);
VQ_OFFSET_IS(dl_elf64_sym, st_shndx, 6);
VQ_OFFSET_IS(dl_elf64_sym, st_value, 8);
VQ_OFFSET_IS(dl_elf64_sym, st_size, 16);

static inline unsigned dl_sym_bind(const dl_elf64_sym *s) { return s->st_info >> 4; }
static inline unsigned dl_sym_type(const dl_elf64_sym *s) { return s->st_info & 0xf; }
static inline unsigned dl_sym_visibility(const dl_elf64_sym *s) { return s->st_other & 3; }

/* Symbol bindings, types and visibilities the lookup distinguishes. */
enum dl_sym_consts {
  DL_STB_LOCAL = 0,
  DL_STB_GLOBAL = 1,
  DL_STB_WEAK = 2,
  DL_STB_GNU_UNIQUE = 10,
  DL_STT_NOTYPE = 0,
  DL_STT_OBJECT = 1,
  DL_STT_FUNC = 2,
  DL_STT_SECTION = 3,
  DL_STT_FILE = 4,
  DL_STT_COMMON = 5,
  DL_STT_TLS = 6,
  DL_STT_GNU_IFUNC = 10,
  DL_STV_DEFAULT = 0,
  DL_STV_HIDDEN = 2,
  DL_STV_PROTECTED = 3,
  DL_SHN_UNDEF = 0,
};

/* Dynamic tags the loader knows. Tags 0..37 index dynamic_info directly. */
enum dl_dynamic_tag {
  DL_DT_NULL = 0,
  DL_DT_NEEDED = 1,
  DL_DT_PLTRELSZ = 2,
  DL_DT_PLTGOT = 3,
  DL_DT_HASH = 4,
  DL_DT_STRTAB = 5,
  DL_DT_SYMTAB = 6,
  DL_DT_RELA = 7,
  DL_DT_RELASZ = 8,
  DL_DT_RELAENT = 9,
  DL_DT_STRSZ = 10,
  DL_DT_SYMENT = 11,
  DL_DT_INIT = 12,
  DL_DT_FINI = 13,
  DL_DT_SONAME = 14,
  DL_DT_RPATH = 15,
  DL_DT_SYMBOLIC = 16,
  DL_DT_REL = 17,
  DL_DT_RELSZ = 18,
  DL_DT_RELENT = 19,
  DL_DT_PLTREL = 20,
  DL_DT_DEBUG = 21,
  DL_DT_TEXTREL = 22,
  DL_DT_JMPREL = 23,
  DL_DT_BIND_NOW = 24,
  DL_DT_INIT_ARRAY = 25,
  DL_DT_FINI_ARRAY = 26,
  DL_DT_INIT_ARRAYSZ = 27,
  DL_DT_FINI_ARRAYSZ = 28,
  DL_DT_RUNPATH = 29,
  DL_DT_FLAGS = 30,
  DL_DT_PREINIT_ARRAY = 32,
  DL_DT_PREINIT_ARRAYSZ = 33,
  DL_DT_SYMTAB_SHNDX = 34,
  DL_DT_RELRSZ = 35,
  DL_DT_RELR = 36,
  DL_DT_RELRENT = 37,
  DL_DT_DIRECT_MAX = 37, /* last tag stored at its own index */
  DL_DT_GNU_HASH = 0x6ffffef5,
  DL_DT_TLSDESC_PLT = 0x6ffffef6,
  DL_DT_TLSDESC_GOT = 0x6ffffef7,
  DL_DT_RELACOUNT = 0x6ffffff9,
  DL_DT_FLAGS_1 = 0x6ffffffb,
};

enum dl_dynamic_flags {
  DL_DF_BIND_NOW = 0x8,   /* in DT_FLAGS */
  DL_DF_1_NOW = 0x1,      /* in DT_FLAGS_1 */
  DL_DF_1_NODELETE = 0x8, /* in DT_FLAGS_1 */
};

/* dynamic_info: tags 0..37 at their own index, then the four tags from the OS range. */
enum dl_dynamic_index {
  DL_DI_RELACOUNT = 38,
  DL_DI_GNU_HASH = 39,
  DL_DI_TLSDESC_PLT = 40,
  DL_DI_TLSDESC_GOT = 41,
  DL_DI_COUNT = 42,
};

/* open_flags bits (the dlopen flag values). */
enum dl_open_flags {
  DL_OPEN_BIND_NOW = 0x2,
  DL_OPEN_GLOBAL = 0x100,
  DL_OPEN_NODELETE = 0x1000,
};

/* state_flags bits. */
enum dl_state_flags {
  DL_STATE_RELOCATED = 0x1,
  DL_STATE_JMP_BOUND = 0x2,
  DL_STATE_INIT_DONE = 0x4,
  DL_STATE_FINI_DONE = 0x8,
  DL_STATE_VISITED = 0x20,
};

/* kind values. */
enum dl_module_kind {
  DL_KIND_LIBRARY = 0,
  DL_KIND_PROGRAM = 1,
  DL_KIND_LOADER = 2,
  DL_KIND_REGISTERED = 3, /* set by registration, replaced by the registering path */
};

/* Type class of a reference, passed to the lookup. */
enum dl_type_class {
  DL_CLASS_JMP_SLOT = 0x1,
  DL_CLASS_COPY = 0x2,
};

struct dl_module;

/* A symbol scope: modules searched in order; next links further scopes of a chain. */
typedef struct dl_scope {
  struct dl_module **modules;
  uint32_t count;
  struct dl_scope *next;
} dl_scope;
VQ_SIZE_IS(dl_scope, 24);
VQ_OFFSET_IS(dl_scope, count, 8);
VQ_OFFSET_IS(dl_scope, next, 16);

/* A direct dependency (DT_NEEDED) of a module. */
typedef struct dl_dep_node {
  struct dl_dep_node *next;
  struct dl_module *module;
} dl_dep_node;
VQ_SIZE_IS(dl_dep_node, 16);

/* Node of the search list _dl_symbol_tables. The reserved words stay zero; they keep
   room for handle bookkeeping of dlopen. */
typedef struct dl_search_node {
  struct dl_module *module;
  struct dl_search_node *next;
  struct dl_search_node *prev;
  void *reserved[2];
} dl_search_node;
VQ_OFFSET_IS(dl_search_node, module, 0);
VQ_OFFSET_IS(dl_search_node, next, 8);
VQ_OFFSET_IS(dl_search_node, prev, 16);

/* One loaded object. Allocated zeroed from the loader heap and never freed. */
typedef struct dl_module {
  uint64_t load_base; /* run-time minus link-time address */
  char *name;
  dl_elf64_dyn *dynamic; /* run-time address of the dynamic section */
  struct dl_module *next, *prev;
  void *l_tls_initimage;
  size_t l_tls_initimage_size;
  size_t l_tls_blocksize;
  size_t l_tls_align;
  size_t l_tls_first_byte;
  ptrdiff_t l_tls_offset;
  size_t l_tls_modid; /* 0: no TLS */
  unsigned int l_tls_needs_init : 1;
  /* A thread reached the block through __tls_get_addr before it had a static offset: it
     stays dynamic, so that every way to the variable gives one address. */
  unsigned int l_tls_forced_dynamic : 1;
  uintptr_t map_base;
  int kind;
  dl_scope scope;
  uint16_t ref_count;
  uint16_t state_flags;
  uint64_t open_flags;
  uint32_t bucket_count;
  uint32_t gnu_mask_idx;
  uint32_t gnu_shift;
  const uint64_t *gnu_bitmask; /* bloom words, null without a GNU table */
  const uint32_t *elf_buckets; /* SysV buckets, or the GNU chain base (index = symbol index) */
  dl_dep_node *deps;
  uint32_t chain_count;
  const uint32_t *chain_table; /* SysV chains, or the GNU buckets */
  uint64_t dynamic_info[DL_DI_COUNT];
  uint64_t phnum;
  const void *phdr;
  uintptr_t relro_addr;
  size_t relro_size;
  uint64_t st_dev;
  uint64_t st_ino;
  void *l_tls_desc_table;
  /* Bounds the checks at load set (registration leaves them open: no bound). Symbol
     indices below sym_limit name entries of the symbol table; a GNU hash chain runs over
     the indices [gnu_symbias, gnu_chain_limit). */
  uint32_t sym_limit;
  uint32_t gnu_symbias;
  uint32_t gnu_chain_limit;
  uint32_t bounds_reserved;
} dl_module;

VQ_OFFSET_IS(dl_module, load_base, 0);
VQ_OFFSET_IS(dl_module, name, 8);
VQ_OFFSET_IS(dl_module, dynamic, 16);
VQ_OFFSET_IS(dl_module, next, 24);
VQ_OFFSET_IS(dl_module, prev, 32);
VQ_OFFSET_IS(dl_module, l_tls_initimage, 40);
VQ_OFFSET_IS(dl_module, l_tls_initimage_size, 48);
VQ_OFFSET_IS(dl_module, l_tls_blocksize, 56);
VQ_OFFSET_IS(dl_module, l_tls_align, 64);
VQ_OFFSET_IS(dl_module, l_tls_first_byte, 72);
VQ_OFFSET_IS(dl_module, l_tls_offset, 80);
VQ_OFFSET_IS(dl_module, l_tls_modid, 88);
VQ_OFFSET_IS(dl_module, map_base, 104);
VQ_OFFSET_IS(dl_module, kind, 112);
VQ_OFFSET_IS(dl_module, scope, 120);
VQ_OFFSET_IS(dl_module, ref_count, 144);
VQ_OFFSET_IS(dl_module, state_flags, 146);
VQ_OFFSET_IS(dl_module, open_flags, 152);
VQ_OFFSET_IS(dl_module, bucket_count, 160);
VQ_OFFSET_IS(dl_module, gnu_mask_idx, 164);
VQ_OFFSET_IS(dl_module, gnu_shift, 168);
VQ_OFFSET_IS(dl_module, gnu_bitmask, 176);
VQ_OFFSET_IS(dl_module, elf_buckets, 184);
VQ_OFFSET_IS(dl_module, deps, 192);
VQ_OFFSET_IS(dl_module, chain_count, 200);
VQ_OFFSET_IS(dl_module, chain_table, 208);
VQ_OFFSET_IS(dl_module, dynamic_info, 216);
VQ_OFFSET_IS(dl_module, phnum, 552);
VQ_OFFSET_IS(dl_module, phdr, 560);
VQ_OFFSET_IS(dl_module, relro_addr, 568);
VQ_OFFSET_IS(dl_module, relro_size, 576);
VQ_OFFSET_IS(dl_module, st_dev, 584);
VQ_OFFSET_IS(dl_module, st_ino, 592);
VQ_OFFSET_IS(dl_module, l_tls_desc_table, 600);
VQ_OFFSET_IS(dl_module, sym_limit, 608);
VQ_SIZE_IS(dl_module, 624);

/* Result of a lookup: the symbol entry found and the module that defines it. */
typedef struct dl_sym_ref {
  const dl_elf64_sym *sym;
  dl_module *module;
} dl_sym_ref;

/* One pair of the auxiliary table _dl_auxvt. */
typedef struct dl_auxv_pair {
  uint64_t type;
  uint64_t value;
} dl_auxv_pair;
VQ_SIZE_IS(dl_auxv_pair, 16);

enum dl_auxv_consts {
  DL_AT_PAGESZ = 6,
  DL_AUXVT_COUNT = 40,
};

/* ELF64 file header and program header, as read from the first page of a file. */
typedef struct dl_elf64_ehdr {
  unsigned char e_ident[16];
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_version;
  uint64_t e_entry;
  uint64_t e_phoff;
  uint64_t e_shoff;
  uint32_t e_flags;
  uint16_t e_ehsize;
  uint16_t e_phentsize;
  uint16_t e_phnum;
  uint16_t e_shentsize;
  uint16_t e_shnum;
  uint16_t e_shstrndx;
} dl_elf64_ehdr;
VQ_SIZE_IS(dl_elf64_ehdr, 64);

typedef struct dl_elf64_phdr {
  uint32_t p_type;
  uint32_t p_flags;
  uint64_t p_offset;
  uint64_t p_vaddr;
  uint64_t p_paddr;
  uint64_t p_filesz;
  uint64_t p_memsz;
  uint64_t p_align;
} dl_elf64_phdr;
VQ_SIZE_IS(dl_elf64_phdr, 56);

VQ_END_DECLS

/* The stack-protector guard of the loader and libc (one value for both). */
#define DL_STACK_CHK_GUARD 0x2d6f3a91c4e85b07UL
