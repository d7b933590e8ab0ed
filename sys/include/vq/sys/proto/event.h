/* Event-source records as they cross the wire (protocol 0x4006) and lie in the shared
   event ring, for C and C++. The stream and axis records belong to the event source and
   are copied as received; only their sizes are fixed. */
#pragma once
#include <vq/sys/types.h>

/* One slot of the shared event ring; a time stamp of 0 marks the slot free. */
typedef struct orvel_event {
  vq_umword_t time;
  vq_umword_t payload[2]; /* the event source's */
} orvel_event_t;

VQ_SIZE_IS(orvel_event_t, 24);
VQ_OFFSET_IS(orvel_event_t, time, 0);
VQ_OFFSET_IS(orvel_event_t, payload, 8);

typedef struct orvel_event_absinfo {
  vq_umword_t raw[3];
} orvel_event_absinfo_t;

VQ_SIZE_IS(orvel_event_absinfo_t, 24);

typedef struct orvel_event_stream_info {
  vq_umword_t raw[23];
} orvel_event_stream_info_t;

VQ_SIZE_IS(orvel_event_stream_info_t, 184);

typedef struct orvel_event_stream_state {
  vq_umword_t raw[9];
} orvel_event_stream_state_t;

VQ_SIZE_IS(orvel_event_stream_state_t, 72);
