// Event-source client (protocol 0x4006): input streams and the shared event ring.
#pragma once
#include <orvel/c/event.h>
#include <orvel/dataspace.hpp>
#include <vq/sys/cap.hpp>
#include <vq/sys/proto/event.hpp>

namespace Orvel {

using Event_stream_info = Proto::Event::Stream_info;
using Event_stream_state = Proto::Event::Stream_state;
using Event_absinfo = Proto::Event::Axis_info;

class Event : public Vq::Cap<Event> {
public:
  using Cap::Cap;
  constexpr Event(Vq::Cap<Event> c) : Cap(c) {}

  // The ring's dataspace into the empty slot `ds`.
  long get_buffer(Vq::Cap<Dataspace> ds) const noexcept;
  // The number of streams (the reply's label) or an error.
  long get_num_streams() const noexcept;
  long get_stream_info(int index, Event_stream_info* info) const noexcept;
  long get_stream_info_for_id(unsigned long stream_id, Event_stream_info* info) const noexcept;
  long get_stream_state_for_id(unsigned long stream_id, Event_stream_state* state) const noexcept;
  // The records of `naxes` axes into info[0..naxes): at most naxes are copied.
  long get_axis_info(unsigned long stream_id, unsigned naxes, unsigned const* axes,
                     Event_absinfo* info) const noexcept;
};

// The client side of an event ring: slots of 24 bytes in a dataspace shared with the event
// source, which fills a free slot and stamps it last; the client frees it again.
class Event_buffer {
public:
  using Event = ::orvel_event_t;

  constexpr Event_buffer() noexcept : _r{nullptr, nullptr, nullptr, 0} {}

  // Attach `ds` through `rm` (the server chooses the address, read and write) and free
  // every whole slot. 0 or the region manager's error; the ring is zeroed first.
  long attach(Vq::Cap<Dataspace> ds, Vq::Cap<Rm> rm) noexcept;
  // Detach an attached ring, unmapping it from the own task, and zero the ring.
  long detach(Vq::Cap<Rm> rm) noexcept;

  // The current event, advancing past it (wrapping), or null when its slot is free or the
  // ring has no slots.
  Event* next() noexcept;
  static void free(Event* e) noexcept { __atomic_store_n(&e->time, 0ul, __ATOMIC_RELEASE); }

  // Every available event to cb(event), then its slot freed.
  template <class F> void foreach_available_event(F&& cb) noexcept {
    while (Event* e = next()) {
      cb(e);
      free(e);
    }
  }

  // Attach `thread` to the interrupt `irq`, then wait on it forever and hand the available
  // events to cb after each wake-up (but not after a failed wait). Returns only when the
  // thread is invalid or the attach fails.
  template <class F> void process(Vq::Cap<Vq::Irq> irq, Vq::Cap<Vq::Thread> thread, F&& cb) noexcept {
    if (!thread.is_valid() || !attach_irq(irq, thread))
      return;
    for (;;)
      if (wait_irq(irq))
        foreach_available_event(cb);
  }

  ::orvel_event_buffer_t* raw() noexcept { return &_r; }
  unsigned long slots() const noexcept { return (unsigned long)(_r.end - _r.begin); }

private:
  static bool attach_irq(Vq::Cap<Vq::Irq> irq, Vq::Cap<Vq::Thread> thread) noexcept;
  // false when the wait failed with a non-zero IPC error code.
  static bool wait_irq(Vq::Cap<Vq::Irq> irq) noexcept;

  ::orvel_event_buffer_t _r;
};

static_assert(sizeof(Event_buffer) == sizeof(::orvel_event_buffer_t), "Event_buffer is the C ring");

}  // namespace Orvel
