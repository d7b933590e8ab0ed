/* Graphics output (protocol 0x4003) as flat functions: a screen with buffers and views.
   The graphics selector (or a view handle holding it) comes first. */
#pragma once
#include <vq/sys/proto/goos.h>
#include <vq/sys/types.h>

VQ_BEGIN_DECLS

/* A view of a screen: the graphics selector and the view's index (-1: none). */
typedef struct orvel_video_view {
  vq_cap_idx_t goos;
  int idx;
} orvel_video_view_t;

VQ_SIZE_IS(orvel_video_view_t, 16);
VQ_OFFSET_IS(orvel_video_view_t, goos, 0);
VQ_OFFSET_IS(orvel_video_view_t, idx, 8);

long orvel_video_goos_info(vq_cap_idx_t goos, orvel_video_goos_info_t *info);
/* Static buffer idx into the empty slot buffer. */
long orvel_video_goos_get_static_buffer(vq_cap_idx_t goos, unsigned idx, vq_cap_idx_t buffer);
/* A new buffer of size bytes into the empty slot buffer; its index or an error. */
long orvel_video_goos_create_buffer(vq_cap_idx_t goos, unsigned long size, vq_cap_idx_t buffer);
/* A new view; on success *view names it and the result is its index. */
long orvel_video_goos_create_view(vq_cap_idx_t goos, orvel_video_view_t *view);
long orvel_video_goos_delete_buffer(vq_cap_idx_t goos, unsigned idx);
long orvel_video_goos_delete_view(vq_cap_idx_t goos, orvel_video_view_t *view);
/* The handle of view idx, without asking the server; index -1 (and -22) for an invalid
   graphics selector. */
long orvel_video_goos_get_view(vq_cap_idx_t goos, unsigned idx, orvel_video_view_t *view);
long orvel_video_goos_refresh(vq_cap_idx_t goos, int x, int y, int w, int h);

long orvel_video_view_get_info(orvel_video_view_t *view, orvel_video_view_info_t *info);
long orvel_video_view_set_info(orvel_video_view_t *view, orvel_video_view_info_t const *info);
/* Position and size (flags 0x12) and the buffer offset; every other field 0. */
long orvel_video_view_set_viewport(orvel_video_view_t *view, int x, int y, int w, int h, unsigned long bofs);
/* Restack view in front of pivot, or behind it when behind is non-zero; a null pivot is none. */
long orvel_video_view_stack(orvel_video_view_t *view, orvel_video_view_t const *pivot, int behind);
long orvel_video_view_refresh(orvel_video_view_t *view, int x, int y, int w, int h);

VQ_END_DECLS
