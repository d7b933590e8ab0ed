// Graphics-output protocol (0x4003): a screen with buffers and views.
#pragma once
#include <vq/sys/proto/common.hpp>

namespace Orvel::Proto::Goos {

using P = Ipc::Protocol<VQ_PROTO_GOOS>;

// Pixel layout as the server describes it; the last byte is the number of bytes per pixel.
struct Pixel_info {
  vq_uint8_t desc[8];
  vq_uint8_t bytes_per_pixel;
};
VQ_SIZE_IS(Pixel_info, 9);

// Reply of info: 37 bytes used of a 40-byte reply.
struct Screen_info {
  vq_umword_t width;
  vq_umword_t height;
  vq_uint32_t flags;  // Views_by_client
  vq_uint32_t num_static_views;
  vq_uint32_t num_static_buffers;
  Pixel_info pixel;
  vq_uint8_t pad[3];
};
VQ_SIZE_IS(Screen_info, 40);
VQ_OFFSET_IS(Screen_info, flags, 16);
VQ_OFFSET_IS(Screen_info, pixel, 28);

enum : vq_uint32_t { Views_by_client = 0x4 };

struct View_info {
  vq_umword_t flags;
  vq_mword_t xpos, ypos, width, height;
  vq_umword_t buffer_offset;
  vq_umword_t bytes_per_line;
  Pixel_info pixel;
  vq_uint8_t pad[3];
  vq_uint32_t buffer_index;
};
VQ_SIZE_IS(View_info, 72);
VQ_OFFSET_IS(View_info, pixel, 56);
VQ_OFFSET_IS(View_info, buffer_index, 68);

using info = P::Rpc<0, long(Screen_info& info)>;
using get_static_buffer = P::Rpc<1, long(vq_uint32_t index, Ipc::Out<Vq::Cap<Orvel::Dataspace>> buffer)>;
using create_buffer = P::Rpc<2, long(vq_umword_t size, Ipc::Out<Vq::Cap<Orvel::Dataspace>> buffer)>;  // label: index
using create_view = P::Rpc<3, long()>;                                                                 // label: index
using delete_buffer = P::Rpc<4, long(vq_uint32_t index)>;
using delete_view = P::Rpc<5, long(vq_uint32_t view)>;
using view_info = P::Rpc<6, long(vq_uint32_t view, View_info& info)>;
using view_set_info = P::Rpc<7, long(vq_uint32_t view, View_info const& info)>;
// pivot ~0u: none; behind: place the view behind the pivot rather than in front of it.
using view_stack = P::Rpc<8, long(vq_uint32_t view, vq_uint32_t pivot, vq_uint8_t behind)>;
using view_refresh = P::Rpc<9, long(vq_uint32_t view, vq_uint32_t x, vq_uint32_t y, vq_uint32_t w, vq_uint32_t h)>;
using refresh = P::Rpc<10, long(vq_uint32_t x, vq_uint32_t y, vq_uint32_t w, vq_uint32_t h)>;

}  // namespace Orvel::Proto::Goos
