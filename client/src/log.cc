// Printing to a console log: chunks of at most 488 bytes, the caller's message registers
// kept around it.
#include <orvel/log.hpp>
#include <vq/sys/kobj.h>

namespace Orvel {

namespace {

// n bytes into the message registers from dst on, straight from the text: whole words by
// unaligned loads, the tail byte by byte into a zero-padded last word.
inline void put_text(vq_umword_t* dst, char const* text, unsigned n) {
  unsigned w = n / 8;
#pragma GCC unroll 4
  for (unsigned i = 0; i < w; ++i) {
    vq_umword_t v;
    __builtin_memcpy(&v, text + 8 * i, 8);
    dst[i] = v;
  }
  if (unsigned t = n % 8) {
    unsigned char const* p = reinterpret_cast<unsigned char const*>(text + 8 * w);
    vq_umword_t v = 0;
    for (unsigned i = 0; i < t; ++i)
      v |= vq_umword_t(p[i]) << (8 * i);
    dst[w] = v;
  }
}

}  // namespace

void Log::printn(char const* text, int len) const noexcept {
  if (len <= 0)
    return;
  vq_utcb_t* u = vq_utcb_wrap();
  // Straight-line save and restore: they are paid on every print.
  vq_umword_t saved[VQ_UTCB_MR_COUNT];
#pragma GCC unroll 64
  for (unsigned i = 0; i < VQ_UTCB_MR_COUNT; ++i)
    saved[i] = u->mr[i];
  while (len > 0) {
    unsigned n = len < int(Max_chunk) ? unsigned(len) : Max_chunk;
    put_text(&u->mr[2], text, n);
    if (vq_msgtag_has_error(vq_log_write_prepared(cap(), n, u)))
      return;  // the rest is dropped, the registers stay as the failed send left them
    text += n;
    len -= int(n);
  }
#pragma GCC unroll 64
  for (unsigned i = 0; i < VQ_UTCB_MR_COUNT; ++i)
    u->mr[i] = saved[i];
}

void Log::print(char const* text) const noexcept {
  unsigned long n = 0;
  while (text[n])
    ++n;
  printn(text, int(n));
}

}  // namespace Orvel
