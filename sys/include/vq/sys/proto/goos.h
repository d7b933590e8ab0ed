/* Graphics-output records as they cross the wire (protocol 0x4003), for C and C++. */
#pragma once
#include <vq/sys/types.h>

/* Pixel layout as the server describes it; the last byte is the number of bytes per pixel. */
typedef struct orvel_video_pixel_info {
  vq_uint8_t desc[8];
  vq_uint8_t bytes_per_pixel;
} orvel_video_pixel_info_t;

VQ_SIZE_IS(orvel_video_pixel_info_t, 9);
VQ_OFFSET_IS(orvel_video_pixel_info_t, bytes_per_pixel, 8);

/* Screen information, the reply of info: 37 bytes used of a 40-byte reply. */
typedef struct orvel_video_goos_info {
  vq_umword_t width;
  vq_umword_t height;
  vq_uint32_t flags;
  vq_uint32_t num_static_views;
  vq_uint32_t num_static_buffers;
  orvel_video_pixel_info_t pixel;
  vq_uint8_t pad[3];
} orvel_video_goos_info_t;

VQ_SIZE_IS(orvel_video_goos_info_t, 40);
VQ_OFFSET_IS(orvel_video_goos_info_t, width, 0);
VQ_OFFSET_IS(orvel_video_goos_info_t, height, 8);
VQ_OFFSET_IS(orvel_video_goos_info_t, flags, 16);
VQ_OFFSET_IS(orvel_video_goos_info_t, num_static_views, 20);
VQ_OFFSET_IS(orvel_video_goos_info_t, num_static_buffers, 24);
VQ_OFFSET_IS(orvel_video_goos_info_t, pixel, 28);

enum orvel_video_goos_flags {
  ORVEL_VIDEO_GOOS_F_VIEWS_BY_CLIENT = 0x4, /* views are created by the client */
};

/* View information: what a view shows and where. */
typedef struct orvel_video_view_info {
  vq_umword_t flags;
  vq_mword_t xpos, ypos, width, height;
  vq_umword_t buffer_offset;
  vq_umword_t bytes_per_line;
  orvel_video_pixel_info_t pixel;
  vq_uint8_t pad[3];
  vq_uint32_t buffer_index; /* the buffer shown */
} orvel_video_view_info_t;

VQ_SIZE_IS(orvel_video_view_info_t, 72);
VQ_OFFSET_IS(orvel_video_view_info_t, flags, 0);
VQ_OFFSET_IS(orvel_video_view_info_t, xpos, 8);
VQ_OFFSET_IS(orvel_video_view_info_t, ypos, 16);
VQ_OFFSET_IS(orvel_video_view_info_t, width, 24);
VQ_OFFSET_IS(orvel_video_view_info_t, height, 32);
VQ_OFFSET_IS(orvel_video_view_info_t, buffer_offset, 40);
VQ_OFFSET_IS(orvel_video_view_info_t, bytes_per_line, 48);
VQ_OFFSET_IS(orvel_video_view_info_t, pixel, 56);
VQ_OFFSET_IS(orvel_video_view_info_t, buffer_index, 68);

enum orvel_video_view_flags {
  ORVEL_VIDEO_VIEW_F_SET_BUFFER = 0x01,        /* the view can show a buffer of the client's */
  ORVEL_VIDEO_VIEW_F_SET_BUFFER_OFFSET = 0x02, /* set info takes the buffer offset */
  ORVEL_VIDEO_VIEW_F_SET_POSITION = 0x10,      /* set info takes position and size */
};
