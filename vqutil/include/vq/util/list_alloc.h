/* A first-fit allocator over memory the caller hands in. Its only state is the free list,
   which lives in the free blocks themselves; the caller owns the word that points to the
   first one. Each operation checks the list on entry and exit; damage is reported on
   standard output and to the kernel debugger, and the operation carries on. No locking. */
#pragma once
#include <vq/sys/compiler.h>

VQ_BEGIN_DECLS

/* The header at the start of every free block. Sizes are multiples of 16, at least 16. */
typedef struct vqla_block_t {
  struct vqla_block_t *next; /* next free block, at a higher address; null at the end */
  unsigned long size;        /* bytes, header included */
} vqla_block_t;
VQ_SIZE_IS(vqla_block_t, 16);
VQ_OFFSET_IS(vqla_block_t, next, 0);
VQ_OFFSET_IS(vqla_block_t, size, 8);

/* The allocator handle: the first free block, null when empty. */
typedef vqla_block_t *vqla_t;

void vqla_init(vqla_t *first);
/* Hands [block, block + size) to the allocator, size taken up to 16; a block that is not
   16-aligned gives only the granules from its first 16-aligned address on. A range
   overlapping memory that is already free is reported and not taken. */
void vqla_free(vqla_t *first, void *block, unsigned long size);
/* A block of at least size bytes (taken up to 16) aligned to 2^align_order, or 0. */
void *vqla_alloc(vqla_t *first, unsigned long size, unsigned align_order);
/* The sum of all free sizes. */
unsigned long vqla_avail(vqla_t *first);
/* Prints the free list on standard output. */
void vqla_dump(vqla_t *first);

VQ_END_DECLS
