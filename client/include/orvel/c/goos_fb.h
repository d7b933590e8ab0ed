/* The frame-buffer object: a screen's view with a buffer behind it, set up from a name in
   the environment (Orvel::Util::Video::Goos_fb). */
#pragma once
#include <orvel/c/goos.h>
#include <vq/sys/types.h>

VQ_BEGIN_DECLS

typedef struct orvel_util_video_goos_fb {
  vq_cap_idx_t goos;        /* the graphics selector, or the lookup's error */
  orvel_video_view_t view;  /* the view shown */
  vq_cap_idx_t buffer;      /* the buffer's dataspace */
  vq_uint32_t flags;        /* ORVEL_UTIL_VIDEO_GOOS_FB_F_*: what the object created */
  vq_uint32_t buffer_index; /* the buffer's index at the server */
} orvel_util_video_goos_fb_t;

VQ_SIZE_IS(orvel_util_video_goos_fb_t, 40);
VQ_OFFSET_IS(orvel_util_video_goos_fb_t, goos, 0);
VQ_OFFSET_IS(orvel_util_video_goos_fb_t, view, 8);
VQ_OFFSET_IS(orvel_util_video_goos_fb_t, buffer, 24);
VQ_OFFSET_IS(orvel_util_video_goos_fb_t, flags, 32);
VQ_OFFSET_IS(orvel_util_video_goos_fb_t, buffer_index, 36);

enum orvel_util_video_goos_fb_flags {
  ORVEL_UTIL_VIDEO_GOOS_FB_F_BUFFER = 0x1, /* the buffer was created by the object */
  ORVEL_UTIL_VIDEO_GOOS_FB_F_VIEW = 0x2,   /* the view was created by the object */
  ORVEL_UTIL_VIDEO_GOOS_FB_F_GOOS = 0x4,   /* the graphics capability was looked up by it */
};

/* Look name up in the environment and set up view and buffer: 0 or the first error. */
long orvel_util_video_goos_fb_setup_name(orvel_util_video_goos_fb_t *fb, char const *name);
long orvel_util_video_goos_fb_view_info(orvel_util_video_goos_fb_t *fb, orvel_video_view_info_t *info);
/* Attach the buffer through the environment's region manager; its address or null. */
void *orvel_util_video_goos_fb_attach_buffer(orvel_util_video_goos_fb_t *fb);
long orvel_util_video_goos_fb_refresh(orvel_util_video_goos_fb_t *fb, int x, int y, int w, int h);
/* Give back what the object created: its view, its buffer and the slots it took. */
void orvel_util_video_goos_fb_destroy(orvel_util_video_goos_fb_t *fb);
vq_cap_idx_t orvel_util_video_goos_fb_buffer(orvel_util_video_goos_fb_t *fb);
vq_cap_idx_t orvel_util_video_goos_fb_goos(orvel_util_video_goos_fb_t *fb);

VQ_END_DECLS
