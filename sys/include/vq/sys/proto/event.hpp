// Event-source protocol (0x4006): input streams and a shared event ring.
#pragma once
#include <vq/sys/proto/common.hpp>

namespace Orvel::Proto::Event {

using P = Ipc::Protocol<VQ_PROTO_EVENT>;

// Records copied as the server sends them (Orvel::Event_stream_info, Orvel::Event_stream_state,
// orvel_event_absinfo_t); only their sizes are fixed here.
struct Stream_info {
  vq_umword_t raw[23];
};
VQ_SIZE_IS(Stream_info, 184);
struct Stream_state {
  vq_umword_t raw[9];
};
VQ_SIZE_IS(Stream_state, 72);
struct Axis_info {
  vq_umword_t raw[3];
};
VQ_SIZE_IS(Axis_info, 24);

using get_buffer = P::Rpc<0, long(Ipc::Out<Vq::Cap<Orvel::Dataspace>> ring)>;
using get_num_streams = P::Rpc<1, long()>;  // the label is the count
using get_stream_info = P::Rpc<2, long(vq_uint32_t index, Stream_info& info)>;
using get_stream_info_for_id = P::Rpc<3, long(vq_umword_t stream_id, Stream_info& info)>;
using get_axis_info = P::Rpc<4, long(vq_umword_t stream_id, Ipc::Array<vq_uint32_t const> axes,
                                     Ipc::Array<Axis_info>& info)>;
using get_stream_state_for_id = P::Rpc<5, long(vq_umword_t stream_id, Stream_state& state)>;

}  // namespace Orvel::Proto::Event
