/* Initial environment record and named-capability table, written by the launcher. */
#pragma once
#include <vq/sys/types.h>

typedef struct orvel_env_record {
  vq_cap_idx_t parent;          /* 0x00: parent (exit notification) */
  vq_cap_idx_t rm;              /* 0x08: region manager of the address space */
  vq_cap_idx_t mem_alloc;       /* 0x10: memory allocator */
  vq_cap_idx_t log;             /* 0x18: console log service */
  vq_cap_idx_t main_thread;     /* 0x20: the program's first thread */
  vq_cap_idx_t factory;         /* 0x28: kernel factory for threads and semaphores */
  vq_cap_idx_t scheduler;       /* 0x30: scheduler */
  vq_cap_idx_t itas;            /* 0x38: signal service */
  vq_umword_t first_free_cap;   /* 0x40: first unused slot number (not a selector) */
  vq_umword_t utcb_area;        /* 0x48: memory flexpage of the task's UTCB area */
  vq_umword_t first_free_utcb;  /* 0x50: first unused UTCB address, -1 once taken */
  vq_umword_t caps;             /* 0x58: address of the named-capability table, or 0 */
} orvel_env_record;

VQ_SIZE_IS(orvel_env_record, 96);
VQ_OFFSET_IS(orvel_env_record, parent, 0x00);
VQ_OFFSET_IS(orvel_env_record, rm, 0x08);
VQ_OFFSET_IS(orvel_env_record, mem_alloc, 0x10);
VQ_OFFSET_IS(orvel_env_record, log, 0x18);
VQ_OFFSET_IS(orvel_env_record, main_thread, 0x20);
VQ_OFFSET_IS(orvel_env_record, factory, 0x28);
VQ_OFFSET_IS(orvel_env_record, scheduler, 0x30);
VQ_OFFSET_IS(orvel_env_record, itas, 0x38);
VQ_OFFSET_IS(orvel_env_record, first_free_cap, 0x40);
VQ_OFFSET_IS(orvel_env_record, utcb_area, 0x48);
VQ_OFFSET_IS(orvel_env_record, first_free_utcb, 0x50);
VQ_OFFSET_IS(orvel_env_record, caps, 0x58);

enum { ORVEL_ENV_CAP_NAME_LEN = 16 };
#define ORVEL_ENV_CAP_END_FLAGS (~(vq_umword_t)0) /* flags of the entry that ends the table */

typedef struct orvel_env_cap_entry {
  vq_cap_idx_t cap;   /* 0: selector */
  vq_umword_t flags;  /* 8: ~0 marks the end of the table */
  char name[16];      /* 16: NUL-terminated when shorter than 16 characters */
} orvel_env_cap_entry;

VQ_SIZE_IS(orvel_env_cap_entry, 32);
VQ_OFFSET_IS(orvel_env_cap_entry, cap, 0);
VQ_OFFSET_IS(orvel_env_cap_entry, flags, 8);
VQ_OFFSET_IS(orvel_env_cap_entry, name, 16);

/* Auxiliary-vector type carrying the environment record's address. */
enum { VQ_AT_ENV = 0xf1 };

/* Launcher directive records in .roorvel_elf_aux (program header type 0x60000014). */
enum {
  VQ_PT_ELF_AUX = 0x60000014,
  VQ_ELF_AUX_KIP_ADDR = 4,       /* value: where the kernel info page is expected */
};
typedef struct orvel_elf_aux_record {
  vq_umword_t type;
  vq_umword_t length;  /* bytes of the whole record: 24 */
  vq_umword_t value;
} orvel_elf_aux_record;
VQ_SIZE_IS(orvel_elf_aux_record, 24);
VQ_OFFSET_IS(orvel_elf_aux_record, length, 8);
VQ_OFFSET_IS(orvel_elf_aux_record, value, 16);
