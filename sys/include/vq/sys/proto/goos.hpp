// Graphics-output protocol (0x4003): a screen with buffers and views.
#pragma once
#include <vq/sys/proto/common.hpp>
#include <vq/sys/proto/goos.h>

namespace Orvel::Proto::Goos {

using P = Ipc::Protocol<VQ_PROTO_GOOS>;

// The records are the C ones (vq/sys/proto/goos.h), shared with the flat functions.
using Pixel_info = ::orvel_video_pixel_info_t;
using Screen_info = ::orvel_video_goos_info_t;  // reply of info: 37 bytes used of 40
using View_info = ::orvel_video_view_info_t;

enum : vq_uint32_t { Views_by_client = ORVEL_VIDEO_GOOS_F_VIEWS_BY_CLIENT };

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
