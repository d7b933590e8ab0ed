/*
 * Linear congruential generator over one shared state; callers get the upper 16 bits, 0 to 65535.
 */
#include <vq/util/util.h>

static unsigned vqutil_rand_state = 1;

void vqutil_srand(unsigned seed) { vqutil_rand_state = seed; }

int vqutil_rand(void) {
  vqutil_rand_state = vqutil_rand_state * 1103515245u + 12345u;
  return (int)(vqutil_rand_state >> 16);
}
