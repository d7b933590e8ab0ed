// The flat C twins of the peripheral clients: event sources and their ring, graphics
// output and the frame-buffer object, inhibitors, DMA spaces and debug objects. Selectors
// first, with their low 11 bits cleared; capabilities passed on with bits 8-10 cleared.
#include <orvel/c/debug_obj.h>
#include <orvel/c/dma_space.h>
#include <orvel/c/event.h>
#include <orvel/c/goos.h>
#include <orvel/c/goos_fb.h>
#include <orvel/c/inhibitor.h>
#include <orvel/debug_obj.hpp>
#include <orvel/dma_space.hpp>
#include <orvel/event.hpp>
#include <orvel/goos.hpp>
#include <orvel/inhibitor.hpp>
#include <orvel/util/video/goos_fb.hpp>

#include "internal.hpp"

using namespace Orvel;
using Client_impl::dest;
using Client_impl::passed_on;
using Util::Video::Goos_fb;
namespace Ipc = Vq::Ipc;

namespace {
// Uses the C record itself as the C++ object, without a copy, so both must have one layout. A
// record that was never attached must be zeroed before detach or next: with null pointers detach
// returns 0 and next finds no event.
Event_buffer* ring_of(orvel_event_buffer_t* r) { return reinterpret_cast<Event_buffer*>(r); }
// The view a handle names, its selector masked like every other.
Goos::View view_of(orvel_video_view_t const* v) { return Goos::View(Vq::Cap<Goos>(dest(v->goos)), unsigned(v->idx)); }
}  // namespace

extern "C" {

// ------------------------------------------------------------------ event sources

long orvel_event_get_buffer(vq_cap_idx_t ev, vq_cap_idx_t ds) {
  // ds is the slot for the ring's dataspace and goes on unmasked; only ev is a destination.
  return Event(dest(ev)).get_buffer(Vq::Cap<Dataspace>(ds));
}

long orvel_event_get_num_streams(vq_cap_idx_t ev) { return Event(dest(ev)).get_num_streams(); }

long orvel_event_get_stream_info(vq_cap_idx_t ev, int index, orvel_event_stream_info_t* info) {
  return Event(dest(ev)).get_stream_info(index, info);
}

long orvel_event_get_stream_info_for_id(vq_cap_idx_t ev, vq_umword_t stream_id, orvel_event_stream_info_t* info) {
  return Event(dest(ev)).get_stream_info_for_id(stream_id, info);
}

long orvel_event_get_stream_state_for_id(vq_cap_idx_t ev, vq_umword_t stream_id,
                                         orvel_event_stream_state_t* state) {
  return Event(dest(ev)).get_stream_state_for_id(stream_id, state);
}

long orvel_event_get_axis_info(vq_cap_idx_t ev, vq_umword_t stream_id, unsigned naxes, unsigned const* axes,
                               orvel_event_absinfo_t* info) {
  return Event(dest(ev)).get_axis_info(stream_id, naxes, axes, info);
}

// ------------------------------------------------------------------ event ring

long orvel_event_buffer_attach(orvel_event_buffer_t* ring, vq_cap_idx_t ds, vq_cap_idx_t rm) {
  // dest strips any rights from ds, and Event_buffer::attach puts in its own read and write
  // rights. It clears the record first and later zeroes the time of each slot, so detach an
  // attached ring beforehand and expect events already in the dataspace to be gone.
  return ring_of(ring)->attach(Vq::Cap<Dataspace>(dest(ds)), Vq::Cap<Rm>(dest(rm)));
}

long orvel_event_buffer_detach(orvel_event_buffer_t* ring, vq_cap_idx_t rm) {
  // If the region manager refuses, the ring keeps its pointers and detach can be tried again. A
  // ring that is not attached gives 0 without a call.
  return ring_of(ring)->detach(Vq::Cap<Rm>(dest(rm)));
}

// Hands out the slot itself, not a copy, and moves the cursor on at once; after the last slot it
// returns to the first. If the current slot's time is 0 it is empty, and the result is null.
orvel_event_t* orvel_event_buffer_next(orvel_event_buffer_t* ring) { return ring_of(ring)->next(); }

void orvel_event_free(orvel_event_t* event) { Event_buffer::free(event); }

void orvel_event_buffer_consumer_foreach_available_event(orvel_event_buffer_t* ring, void* data,
                                                         orvel_event_callback_t callback) {
  // The lambda turns the one-argument C++ callback into the C form, event first and data second,
  // and holds copies of both captured values.
  ring_of(ring)->foreach_available_event([=](orvel_event_t* e) { callback(e, data); });
}

void orvel_event_buffer_consumer_process(orvel_event_buffer_t* ring, vq_cap_idx_t irq, vq_cap_idx_t thread,
                                         void* data, orvel_event_callback_t callback) {
  ring_of(ring)->process(Vq::Cap<Vq::Irq>(dest(irq)), Vq::Cap<Vq::Thread>(dest(thread)),
                         [=](orvel_event_t* e) { callback(e, data); });
}

// ------------------------------------------------------------------ graphics output

long orvel_video_goos_info(vq_cap_idx_t goos, orvel_video_goos_info_t* info) { return Goos(dest(goos)).info(info); }

long orvel_video_goos_get_static_buffer(vq_cap_idx_t goos, unsigned idx, vq_cap_idx_t buffer) {
  return Goos(dest(goos)).get_static_buffer(idx, Vq::Cap<Dataspace>(buffer));
}

long orvel_video_goos_create_buffer(vq_cap_idx_t goos, unsigned long size, vq_cap_idx_t buffer) {
  // A result of 0 or more is the new buffer's index; keep it, since orvel_video_goos_delete_buffer
  // and a view's buffer_index need it.
  return Goos(dest(goos)).create_buffer(size, Vq::Cap<Dataspace>(buffer));
}

long orvel_video_goos_create_view(vq_cap_idx_t goos, orvel_video_view_t* view) {
  // The handle is built in a local so that a failed call leaves the caller's view as it was.
  Goos::View v;
  long r = Goos(dest(goos)).create_view(&v);
  if (r >= 0)
    *view = *v.raw();
  return r;
}

long orvel_video_goos_delete_buffer(vq_cap_idx_t goos, unsigned idx) { return Goos(dest(goos)).delete_buffer(idx); }

long orvel_video_goos_delete_view(vq_cap_idx_t goos, orvel_video_view_t* view) {
  // Just the index out of view is sent; the screen is the one named by goos, whatever selector the
  // handle holds.
  return Goos(dest(goos)).delete_view(view_of(view));
}

long orvel_video_goos_get_view(vq_cap_idx_t goos, unsigned idx, orvel_video_view_t* view) {
  Goos::View v = Goos(dest(goos)).view(idx);
  *view = *v.raw();
  // The handle has been written even when the result is -22, so test the result before using it.
  return v.index() < 0 ? -22 : 0;
}

long orvel_video_goos_refresh(vq_cap_idx_t goos, int x, int y, int w, int h) {
  return Goos(dest(goos)).refresh(x, y, w, h);
}

long orvel_video_view_get_info(orvel_video_view_t* view, orvel_video_view_info_t* info) {
  return view_of(view).info(info);
}

long orvel_video_view_set_info(orvel_video_view_t* view, orvel_video_view_info_t const* info) {
  return view_of(view).set_info(*info);
}

long orvel_video_view_set_viewport(orvel_video_view_t* view, int x, int y, int w, int h, unsigned long bofs) {
  return view_of(view).set_viewport(x, y, w, h, bofs);
}

long orvel_video_view_stack(orvel_video_view_t* view, orvel_video_view_t const* pivot, int behind) {
  // A null pivot becomes a default View, as Goos_fb::init passes for its new view. Only the
  // pivot's index is sent, so it must belong to the same screen as view. Any non-zero behind
  // counts as true.
  return view_of(view).stack(pivot ? view_of(pivot) : Goos::View(), behind != 0);
}

long orvel_video_view_refresh(orvel_video_view_t* view, int x, int y, int w, int h) {
  return view_of(view).refresh(x, y, w, h);
}

// ------------------------------------------------------------------ frame-buffer object

long orvel_util_video_goos_fb_setup_name(orvel_util_video_goos_fb_t* fb, char const* name) {
  // Set-up clears the record before anything else, so destroy a used object first. Call destroy
  // after a failure too: it releases what the record says was acquired.
  return Goos_fb::of(fb)->setup(name);
}

long orvel_util_video_goos_fb_view_info(orvel_util_video_goos_fb_t* fb, orvel_video_view_info_t* info) {
  return Goos_fb::of(fb)->view_info(info);
}

void* orvel_util_video_goos_fb_attach_buffer(orvel_util_video_goos_fb_t* fb) {
  // Null covers an object that is not set up, a null environment record and a refused attach
  // alike.
  return Goos_fb::of(fb)->attach_buffer();
}

long orvel_util_video_goos_fb_refresh(orvel_util_video_goos_fb_t* fb, int x, int y, int w, int h) {
  return Goos_fb::of(fb)->refresh(x, y, w, h);
}

void orvel_util_video_goos_fb_destroy(orvel_util_video_goos_fb_t* fb) { Goos_fb::of(fb)->destroy(); }

// The selector stays the object's: destroy frees it, so do not free it yourself or use it
// afterwards.
vq_cap_idx_t orvel_util_video_goos_fb_buffer(orvel_util_video_goos_fb_t* fb) { return Goos_fb::of(fb)->buffer().cap(); }

vq_cap_idx_t orvel_util_video_goos_fb_goos(orvel_util_video_goos_fb_t* fb) { return Goos_fb::of(fb)->goos().cap(); }

// ------------------------------------------------------------------ inhibitors

long orvel_inhibitor_acquire(vq_cap_idx_t srv, vq_umword_t id, char const* reason) {
  // A null reason is sent as an empty string, one byte long with its terminator.
  return Inhibitor(dest(srv)).acquire(id, reason);
}

long orvel_inhibitor_release(vq_cap_idx_t srv, vq_umword_t id) { return Inhibitor(dest(srv)).release(id); }

long orvel_inhibitor_next_lock_info(vq_cap_idx_t srv, vq_umword_t* id, char* name, unsigned len) {
  // A name of length 0 in the reply gives -1001 although the call itself succeeded, since there is
  // no byte to hold the terminator.
  return Inhibitor(dest(srv)).next_lock_info(id, name, len);
}

// ------------------------------------------------------------------ DMA spaces

long orvel_dma_space_map(vq_cap_idx_t dma, vq_cap_idx_t src, vq_umword_t offset, vq_umword_t* size,
                         vq_umword_t attrs, unsigned dir, vq_umword_t* dma_addr) {
  // src keeps its low 8 bits, so the rights the caller put there go along with the dataspace.
  return Dma_space(dest(dma)).map(Ipc::Cap<Dataspace>::from_value(passed_on(src)), offset, size, attrs, dir, dma_addr);
}

long orvel_dma_space_unmap(vq_cap_idx_t dma, vq_umword_t dma_addr, vq_umword_t size, vq_umword_t attrs,
                           unsigned dir) {
  return Dma_space(dest(dma)).unmap(dma_addr, size, attrs, dir);
}

long orvel_dma_space_associate(vq_cap_idx_t dma, vq_cap_idx_t task, vq_umword_t attrs) {
  return Dma_space(dest(dma)).associate(Ipc::Cap<Vq::Task>::from_value(passed_on(task)), attrs);
}

long orvel_dma_space_disassociate(vq_cap_idx_t dma) { return Dma_space(dest(dma)).disassociate(); }

// ------------------------------------------------------------------ debug objects

long orvel_debug_obj_debug(vq_cap_idx_t cap, vq_umword_t function) { return Debug_obj(dest(cap)).debug(function); }

}  // extern "C"
