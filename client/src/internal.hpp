// Small helpers shared by the client sources. The client is freestanding: it must not
// depend on the C library's string functions (the loader links it without one).
#pragma once
#include <vq/sys/types.h>

namespace Orvel::Client_impl {

inline unsigned long text_length(char const* s) noexcept {
  unsigned long n = 0;
  while (s[n])
    ++n;
  return n;
}

// A selector as flat functions take it: the low 11 bits cleared.
constexpr vq_cap_idx_t dest(vq_cap_idx_t c) { return c & ~vq_cap_idx_t{VQ_CAP_OPMASK}; }
// A capability passed on to a server: bits 8-10 cleared, rights and map flags kept.
constexpr vq_umword_t passed_on(vq_umword_t c) { return c & ~vq_umword_t{0x700}; }

}  // namespace Orvel::Client_impl
