/* Event sources and the event ring through libc.so's flat functions, against the host
   test's fake event source "ev" (which writes events into the ring's dataspace whenever it
   is asked for the number of streams) and fake interrupt "irq". Case in argv[1]. */
#include <orvel/c/event.h>
#include <orvel/util/cap_alloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "periph_env.h"

/* Drives an event ring against the fake source "ev" and prints what each step hands out. main
   fills ev and rm before it picks a case, and the cases use them throughout. In the ring case the
   source puts events into the shared dataspace when it is asked for its stream count, drain or the
   foreach call takes them out, and slots are freed by hand after a drain. The consumer case leaves
   waiting to the library and ends from inside the print_event callback. */
static vq_cap_idx_t ev, rm;

/* The pointer difference counts in events, giving the slot index, and -1 stands for no event. */
static long slot_of(orvel_event_buffer_t const *ring, orvel_event_t const *e) { return e ? e - ring->begin : -1; }

/* Reads the slots in memory order without going through next, so the current position does not
   move. */
static void print_times(orvel_event_buffer_t const *ring) {
  printf("times");
  for (orvel_event_t const *e = ring->begin; e != ring->end; ++e)
    printf(" %lu", e->time);
  printf("\n");
}

/* Every event next hands out until the current slot is free. */
static void drain(orvel_event_buffer_t *ring) {
  orvel_event_t *e;
  /* next returns null once the current slot is free. The events taken here are not freed, so their
     slots stay occupied until the caller frees them. */
  while ((e = orvel_event_buffer_next(ring)))
    printf("next slot=%ld t=%lu p=%lx\n", slot_of(ring, e), e->time, e->payload[0]);
  printf("next null, current=%ld\n", slot_of(ring, ring->current));
}

static void print_event(orvel_event_t *e, void *data) {
  orvel_event_buffer_t *ring = data;
  printf("event slot=%ld t=%lu p=%lx\n", slot_of(ring, e), e->time, e->payload[0]);
  /* Payload 0xdead is the agreed stop signal. It ends the whole process with status 0, and that is
     how the consumer case succeeds. */
  if (e->payload[0] == 0xdead) {
    printf("stop\n");
    exit(0);
  }
}

/* Takes the attach result as a plain value, so the attach has finished before the ring is read.
   The 0xfff mask tests the low 12 bits, which are zero for a 4096-byte page boundary. */
static void print_ring(char const *what, long r, orvel_event_buffer_t const *ring) {
  printf("%s %ld slots=%ld current=first %d attached=first %d page-aligned %d\n", what, r,
         (long)(ring->end - ring->begin), ring->current == ring->begin,
         ring->attached == (vq_umword_t)ring->begin, (ring->attached & 0xfff) == 0);
}

static int case_ring(void) {
  vq_cap_idx_t ds = orvel_util_cap_alloc();
  printf("get_buffer %ld\n", orvel_event_get_buffer(low_bits_set(ev), ds));
  orvel_event_buffer_t ring;
  /* The pattern makes any field that attach does not set stand out from a proper value. */
  memset(&ring, 0x5a, sizeof ring);
  print_ring("attach", orvel_event_buffer_attach(&ring, low_bits_set(ds), low_bits_set(rm)), &ring);
  print_times(&ring);
  drain(&ring); /* every slot free: nothing, and current stays */

  orvel_event_get_num_streams(ev); /* the source fills slots 0-2 */
  drain(&ring);
  /* Slots 0 to 2 must be free before the source is asked again, as its next events wrap round to
     slot 0. */
  for (orvel_event_t *e = ring.begin; e != ring.begin + 3; ++e)
    orvel_event_free(e);
  orvel_event_get_num_streams(ev); /* slot 3, then slot 0 again */
  drain(&ring);
  orvel_event_free(ring.begin + 3);
  orvel_event_free(ring.begin);

  orvel_event_get_num_streams(ev); /* slots 1 and 2 */
  /* The callback frees nothing itself, so the times printed afterwards show what the foreach call
     did to the slots. */
  orvel_event_buffer_consumer_foreach_available_event(&ring, &ring, print_event);
  print_times(&ring);
  printf("current=%ld\n", slot_of(&ring, ring.current));

  /* The result is stored first, so the fields are looked at after the detach. next is then tried
     on the detached ring and should give null. */
  long r = orvel_event_buffer_detach(&ring, low_bits_set(rm));
  printf("detach %ld zeroed %d next %p\n", r, !ring.begin && !ring.end && !ring.attached,
         (void *)orvel_event_buffer_next(&ring));
  /* The ring has no attachment left, so this shows what a repeated detach returns. */
  printf("detach-again %ld\n", orvel_event_buffer_detach(&ring, rm));

  /* A dataspace smaller than one slot gives a ring without slots. */
  vq_cap_idx_t tiny = orvel_util_cap_alloc();
  printf("get_buffer %ld\n", orvel_event_get_buffer(ev, tiny));
  /* With no slots begin equals end, so the calls below must cope with an empty range. */
  print_ring("attach-tiny", orvel_event_buffer_attach(&ring, tiny, rm), &ring);
  printf("next-tiny %p\n", (void *)orvel_event_buffer_next(&ring));
  printf("detach-tiny %ld\n", orvel_event_buffer_detach(&ring, rm));

  /* A failed attach leaves the ring zeroed and harmless. */
  memset(&ring, 0x5a, sizeof ring);
  r = orvel_event_buffer_attach(&ring, VQ_INVALID_CAP, rm);
  printf("attach-invalid %ld zeroed %d next %p\n", r, !ring.current && !ring.begin && !ring.end && !ring.attached,
         (void *)orvel_event_buffer_next(&ring));
  /* On the zeroed ring this should print nothing. */
  orvel_event_buffer_consumer_foreach_available_event(&ring, &ring, print_event);
  return 0;
}

static int case_consumer(void) {
  vq_cap_idx_t irq = named("irq");
  vq_cap_idx_t ds = orvel_util_cap_alloc();
  orvel_event_get_buffer(ev, ds);
  orvel_event_buffer_t ring;
  print_ring("attach", orvel_event_buffer_attach(&ring, ds, rm), &ring);

  /* Without a valid thread capability the call is expected to return and not wait for events. */
  orvel_event_buffer_consumer_process(&ring, irq, VQ_INVALID_CAP, &ring, print_event);
  printf("invalid thread: returned\n");
  /* Four attempts are expected to be refused and to return. The fifth, after the loop, should stay
     in the library until print_event exits. */
  for (int i = 1; i <= 4; ++i) {
    orvel_event_buffer_consumer_process(&ring, low_bits_set(irq), low_bits_set(env_main_thread()), &ring, print_event);
    printf("attach %d refused: returned\n", i);
  }
  orvel_event_buffer_consumer_process(&ring, low_bits_set(irq), low_bits_set(env_main_thread()), &ring, print_event);
  printf("not reached\n");
  /* Reached only if that last call returns, so status 1 means the stop event never ended the
     process. */
  return 1;
}

static int case_streams(void) {
  orvel_event_stream_info_t si;
  orvel_event_stream_state_t st;
  memset(&si, 0, sizeof si);
  memset(&st, 0, sizeof st);
  printf("num_streams %ld\n", orvel_event_get_num_streams(low_bits_set(ev)));
  long r = orvel_event_get_stream_info(low_bits_set(ev), 1, &si);
  printf("stream_info %ld %lx %lx\n", r, si.raw[0], si.raw[22]);
  /* Cleared so that words from the previous reply cannot be taken for part of the short one. */
  memset(&si, 0, sizeof si);
  r = orvel_event_get_stream_info(ev, 1, &si);
  printf("stream_info-short %ld %lx %lx\n", r, si.raw[0], si.raw[21]);
  r = orvel_event_get_stream_info_for_id(ev, 0x77, &si);
  printf("stream_info_for_id %ld %lx\n", r, si.raw[0]);
  r = orvel_event_get_stream_state_for_id(ev, 0x78, &st);
  printf("stream_state_for_id %ld %lx %lx\n", r, st.raw[0], st.raw[8]);

  unsigned axes[3] = {1, 2, 3};
  /* One entry more than the three axes asked for. Entry 3 is a guard: its 0xee bytes must survive
     the larger reply below. */
  orvel_event_absinfo_t info[4];
  memset(info, 0xee, sizeof info);
  r = orvel_event_get_axis_info(low_bits_set(ev), 0x66, 3, axes, info);
  printf("axis_info %ld %lx %lx %lx\n", r, info[0].raw[0], info[1].raw[2], info[2].raw[0]);
  memset(info, 0xee, sizeof info);
  r = orvel_event_get_axis_info(ev, 0x66, 3, axes, info); /* four in the reply, room for three */
  printf("axis_info-more %ld %lx %lx\n", r, info[2].raw[2], info[3].raw[0]);
  /* The same request as at the start of the case, this time with the server expected to refuse it. */
  r = orvel_event_get_num_streams(ev);
  printf("num_streams-refused %ld\n", r);
  return 0;
}

int main(int argc, char **argv) {
  /* Has to happen before a case runs. If the environment lacks "ev", named gives the invalid
     selector. */
  ev = named("ev");
  rm = env_rm();
  char const *c = argc > 1 ? argv[1] : "";
  if (!strcmp(c, "ring"))
    return case_ring();
  if (!strcmp(c, "consumer"))
    return case_consumer();
  if (!strcmp(c, "streams"))
    return case_streams();
  printf("unknown case '%s'\n", c);
  return 2;
}
