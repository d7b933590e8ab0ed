/* DMA spaces (protocol 0x4008), device address spaces, as flat functions: the DMA-space
   selector first. Capabilities passed on keep their rights bits 0-7. */
#pragma once
#include <vq/sys/types.h>

VQ_BEGIN_DECLS

/* Map *size bytes of src from offset; *size becomes what was mapped, *dma_addr where. */
long orvel_dma_space_map(vq_cap_idx_t dma, vq_cap_idx_t src, vq_umword_t offset, vq_umword_t *size,
                         vq_umword_t attrs, unsigned dir, vq_umword_t *dma_addr);
long orvel_dma_space_unmap(vq_cap_idx_t dma, vq_umword_t dma_addr, vq_umword_t size, vq_umword_t attrs,
                           unsigned dir);
/* task is sent only when valid. */
long orvel_dma_space_associate(vq_cap_idx_t dma, vq_cap_idx_t task, vq_umword_t attrs);
long orvel_dma_space_disassociate(vq_cap_idx_t dma);

VQ_END_DECLS
