/* Flat region-manager functions: the region-manager selector first. */
#pragma once
#include <vq/sys/types.h>

VQ_BEGIN_DECLS

/* mem keeps its rights bits 0-7 (bits 8-10 cleared); eager mappings go to the calling task. */
long orvel_rm_attach_srv(vq_cap_idx_t rm, vq_umword_t *start, vq_umword_t size, unsigned flags, vq_cap_idx_t mem,
                         vq_umword_t offset, unsigned char align);
/* The whole region at addr (size 1, detach flags 2); *mem (when given) gets its dataspace,
   the invalid selector when none came back. */
int orvel_rm_detach_srv(vq_cap_idx_t rm, vq_umword_t addr, vq_cap_idx_t *mem, vq_cap_idx_t task);
long orvel_rm_reserve_area_srv(vq_cap_idx_t rm, vq_umword_t *start, vq_umword_t size, unsigned flags,
                               unsigned char align);
long orvel_rm_free_area_srv(vq_cap_idx_t rm, vq_umword_t addr);
/* *flags and *mem are written whatever the result (*mem invalid when none came back;
   *flags meaningful only on success). */
long orvel_rm_find_srv(vq_cap_idx_t rm, vq_umword_t *addr, vq_umword_t *size, vq_umword_t *offset, unsigned *flags,
                       vq_cap_idx_t *mem);
/* Asks the region manager to print its lists; returns the raw reply tag. */
long orvel_rm_show_lists_srv(vq_cap_idx_t rm);

VQ_END_DECLS
