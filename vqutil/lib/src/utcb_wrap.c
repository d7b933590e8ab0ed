/* vq_utcb_wrap as a real function for callers that cannot use the header's inline one.
   This file must not use the inline version: both would define the same symbol. */
#include <vq/util/util.h>

vq_utcb_t *vqutil_utcb_wrap_fn(void) __asm__("vq_utcb_wrap");

vq_utcb_t *vqutil_utcb_wrap_fn(void) {
  vq_utcb_t *u;
  __asm__ __volatile__("mrs %0, tpidrro_el0" : "=r"(u));
  return u;
}
