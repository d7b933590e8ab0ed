// Event-source client: the stream queries and the ring's dataspace.
#include <orvel/event.hpp>

namespace Orvel {

namespace Ev = Proto::Event;
namespace Ipc = Vq::Ipc;

long Event::get_buffer(Vq::Cap<Dataspace> ds) const noexcept {
  return Ev::get_buffer::call(*this, ds, vq_utcb_wrap());
}

long Event::get_num_streams() const noexcept { return Ev::get_num_streams::call(*this, vq_utcb_wrap()); }

// The signed index goes out as its 32-bit pattern, -1 as 0xffffffff; this client does no range
// check of its own.
long Event::get_stream_info(int index, Event_stream_info* info) const noexcept {
  return Ev::get_stream_info::call(*this, vq_uint32_t(index), *info, vq_utcb_wrap());
}

long Event::get_stream_info_for_id(unsigned long stream_id, Event_stream_info* info) const noexcept {
  return Ev::get_stream_info_for_id::call(*this, stream_id, *info, vq_utcb_wrap());
}

long Event::get_stream_state_for_id(unsigned long stream_id, Event_stream_state* state) const noexcept {
  return Ev::get_stream_state_for_id::call(*this, stream_id, *state, vq_utcb_wrap());
}

// naxes sizes both arrays: with 3 axes, three numbers are read from axes and info must have room
// for three records. out is local, so a length the reply sets in it is not passed on; the caller
// sees just the result code.
long Event::get_axis_info(unsigned long stream_id, unsigned naxes, unsigned const* axes,
                          Event_absinfo* info) const noexcept {
  Ipc::Array<Event_absinfo> out(info, naxes);
  return Ev::get_axis_info::call(*this, stream_id, Ipc::Array<vq_uint32_t const>(axes, naxes), out, vq_utcb_wrap());
}

}  // namespace Orvel
