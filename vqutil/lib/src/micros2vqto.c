/*
 * Encodes microseconds as a ten-bit mantissa and a power-of-two exponent, rounding down: 5001
 * becomes 625 with exponent 3.
 */
#include <vq/sys/ipc.h>
#include <vq/util/util.h>

unsigned short vqutil_micros2vqto(unsigned long us) {
  /* Zero must leave here because __builtin_clzl(0) is undefined. */
  if (us == 0)
    return VQ_TIMEOUT_ZERO;
  if (us > (1UL << 41) - 1)
    return VQ_TIMEOUT_NEVER;
  unsigned bits = 64 - (unsigned)__builtin_clzl(us);
  unsigned e = bits > 10 ? bits - 10 : 0;
  return (unsigned short)(((unsigned long)e << VQ_TIMEOUT_REL_EXP_SHIFT | (us >> e)) & 0xffff);
}
