/* Flat dataspace functions: the dataspace selector first; mappings go to the calling task. */
#pragma once
#include <vq/sys/types.h>

VQ_BEGIN_DECLS

typedef struct orvel_ds_stats_t {
  vq_umword_t size;  /* bytes */
  vq_umword_t flags; /* rights and attributes as the server reports them */
} orvel_ds_stats_t;
VQ_SIZE_IS(orvel_ds_stats_t, 16);

long orvel_ds_map(vq_cap_idx_t ds, vq_umword_t offset, vq_umword_t flags, vq_umword_t local_addr,
                  vq_umword_t min_addr, vq_umword_t max_addr);
long orvel_ds_map_region(vq_cap_idx_t ds, vq_umword_t offset, vq_umword_t flags, vq_umword_t min_addr,
                         vq_umword_t max_addr);
long orvel_ds_clear(vq_cap_idx_t ds, vq_umword_t offset, vq_umword_t size);
long orvel_ds_allocate(vq_cap_idx_t ds, vq_umword_t offset, vq_umword_t size);
/* src_ds keeps its rights bits 0-7; bits 8-10 are cleared. */
long orvel_ds_copy_in(vq_cap_idx_t ds, vq_umword_t dst_offset, vq_cap_idx_t src_ds, vq_umword_t src_offset,
                      vq_umword_t size);
long orvel_ds_info(vq_cap_idx_t ds, orvel_ds_stats_t *stats);
/* 0 on any failure. */
vq_umword_t orvel_ds_size(vq_cap_idx_t ds);
vq_umword_t orvel_ds_flags(vq_cap_idx_t ds);
/* Answers 0 at once: neither asks the server nor touches start and end. */
long orvel_ds_map_info(vq_cap_idx_t ds, vq_umword_t *start, vq_umword_t *end);

VQ_END_DECLS
