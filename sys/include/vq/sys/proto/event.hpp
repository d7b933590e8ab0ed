// Event-source protocol (0x4006): input streams and a shared event ring.
#pragma once
#include <vq/sys/proto/common.hpp>
#include <vq/sys/proto/event.h>

namespace Orvel::Proto::Event {

using P = Ipc::Protocol<VQ_PROTO_EVENT>;

// Records copied as the server sends them (vq/sys/proto/event.h): Orvel::Event_stream_info,
// Orvel::Event_stream_state and orvel_event_absinfo_t.
using Stream_info = ::orvel_event_stream_info_t;
using Stream_state = ::orvel_event_stream_state_t;
using Axis_info = ::orvel_event_absinfo_t;

using get_buffer = P::Rpc<0, long(Ipc::Out<Vq::Cap<Orvel::Dataspace>> ring)>;
using get_num_streams = P::Rpc<1, long()>;  // the label is the count
using get_stream_info = P::Rpc<2, long(vq_uint32_t index, Stream_info& info)>;
using get_stream_info_for_id = P::Rpc<3, long(vq_umword_t stream_id, Stream_info& info)>;
using get_axis_info = P::Rpc<4, long(vq_umword_t stream_id, Ipc::Array<vq_uint32_t const> axes,
                                     Ipc::Array<Axis_info>& info)>;
using get_stream_state_for_id = P::Rpc<5, long(vq_umword_t stream_id, Stream_state& state)>;

}  // namespace Orvel::Proto::Event
