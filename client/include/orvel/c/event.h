/* Event sources (protocol 0x4006) and the shared event ring, as flat functions: the
   event-source selector first. */
#pragma once
#include <vq/sys/proto/event.h>
#include <vq/sys/types.h>

VQ_BEGIN_DECLS

/* The client's view of an attached event ring. */
typedef struct orvel_event_buffer {
  orvel_event_t *current; /* the next slot to read */
  orvel_event_t *begin;   /* the first slot */
  orvel_event_t *end;     /* one past the last slot */
  vq_umword_t attached;   /* where the ring's dataspace is attached, 0 when it is not */
} orvel_event_buffer_t;

VQ_SIZE_IS(orvel_event_buffer_t, 32);
VQ_OFFSET_IS(orvel_event_buffer_t, current, 0);
VQ_OFFSET_IS(orvel_event_buffer_t, begin, 8);
VQ_OFFSET_IS(orvel_event_buffer_t, end, 16);
VQ_OFFSET_IS(orvel_event_buffer_t, attached, 24);

typedef void (*orvel_event_callback_t)(orvel_event_t *event, void *data);

/* The ring's dataspace into the empty slot ds. */
long orvel_event_get_buffer(vq_cap_idx_t ev, vq_cap_idx_t ds);
/* The number of streams (the reply's label) or an error. */
long orvel_event_get_num_streams(vq_cap_idx_t ev);
long orvel_event_get_stream_info(vq_cap_idx_t ev, int index, orvel_event_stream_info_t *info);
long orvel_event_get_stream_info_for_id(vq_cap_idx_t ev, vq_umword_t stream_id, orvel_event_stream_info_t *info);
long orvel_event_get_stream_state_for_id(vq_cap_idx_t ev, vq_umword_t stream_id, orvel_event_stream_state_t *state);
/* The records of naxes axes into info[0..naxes): at most naxes are copied, whatever the
   reply holds. */
long orvel_event_get_axis_info(vq_cap_idx_t ev, vq_umword_t stream_id, unsigned naxes, unsigned const *axes,
                               orvel_event_absinfo_t *info);

/* Attach the ring dataspace ds through rm (the server chooses the address) and mark every
   whole 24-byte slot free. 0 or the region manager's error; the ring is zeroed either way. */
long orvel_event_buffer_attach(orvel_event_buffer_t *ring, vq_cap_idx_t ds, vq_cap_idx_t rm);
/* Detach an attached ring (unmapping it from the own task) and zero it; 0 when it was not
   attached. */
long orvel_event_buffer_detach(orvel_event_buffer_t *ring, vq_cap_idx_t rm);
/* The current event, advancing past it (wrapping), or null when its slot is free. The slot
   stays taken until orvel_event_free. */
orvel_event_t *orvel_event_buffer_next(orvel_event_buffer_t *ring);
void orvel_event_free(orvel_event_t *event);
/* Hand every available event to callback, then free its slot. */
void orvel_event_buffer_consumer_foreach_available_event(orvel_event_buffer_t *ring, void *data,
                                                         orvel_event_callback_t callback);
/* Attach thread to the interrupt irq, then wait on it forever, handing the available events
   to callback after each wake-up. Returns only when thread is invalid or the attach fails. */
void orvel_event_buffer_consumer_process(orvel_event_buffer_t *ring, vq_cap_idx_t irq, vq_cap_idx_t thread,
                                         void *data, orvel_event_callback_t callback);

VQ_END_DECLS
