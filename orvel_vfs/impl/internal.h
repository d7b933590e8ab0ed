// Small helpers shared by the VFS core's sources. The core is freestanding: no C library,
// so string loops are spelt out (and built so that the compiler does not turn them back
// into library calls).
#pragma once

#include <orvel/cap_alloc.hpp>
#include <vq/orvel_vfs/types.h>
#include <vq/sys/types.h>

namespace Orvel::Vfs::Impl {

struct In_place {};

inline size_t str_len(char const *s) noexcept
{
  size_t n = 0;
  while (s[n])
    ++n;
  return n;
}

inline bool str_eq(char const *a, char const *b) noexcept
{
  while (*a && *a == *b)
    ++a, ++b;
  return *a == *b;
}

typedef unsigned long __attribute__((may_alias)) Word_alias;
// Two words, aligned as one.
typedef unsigned long __attribute__((vector_size(16), may_alias, aligned(8))) Pair_alias;

// n bytes from src to dst, a word at a time where both allow it.
inline void copy_bytes(void *dst, void const *src, size_t n) noexcept
{
  char *d = static_cast<char *>(dst);
  char const *s = static_cast<char const *>(src);
  if (!((reinterpret_cast<unsigned long>(d) ^ reinterpret_cast<unsigned long>(s)) & 7))
    {
      while (n && (reinterpret_cast<unsigned long>(d) & 7))
        *d++ = *s++, --n;
      // 128 bytes a step while there are that many (a library's header page is read so),
      // in pairs of words that the compiler can move with paired loads and stores.
      for (char const *end = s + (n & ~size_t(127)); s != end; d += 128, s += 128)
        {
          Pair_alias const *w = reinterpret_cast<Pair_alias const *>(s);
          Pair_alias a = w[0], b = w[1], c = w[2], e = w[3], f = w[4], g = w[5], h = w[6], k = w[7];
          Pair_alias *o = reinterpret_cast<Pair_alias *>(d);
          o[0] = a, o[1] = b, o[2] = c, o[3] = e, o[4] = f, o[5] = g, o[6] = h, o[7] = k;
        }
      n &= 127;
      for (; n >= 32; n -= 32, d += 32, s += 32)
        {
          Word_alias const *w = reinterpret_cast<Word_alias const *>(s);
          Word_alias a = w[0], b = w[1], c = w[2], e = w[3];
          Word_alias *o = reinterpret_cast<Word_alias *>(d);
          o[0] = a, o[1] = b, o[2] = c, o[3] = e;
        }
      for (; n >= 8; n -= 8, d += 8, s += 8)
        *reinterpret_cast<Word_alias *>(d) = *reinterpret_cast<Word_alias const *>(s);
    }
  while (n)
    *d++ = *s++, --n;
}

// The active capability-slot allocator, as it is now (libc's start-up replaces the loader's).
inline Orvel::Cap_allocator *cap_alloc() noexcept { return __rtld_orvel_virt_cap_alloc; }

// A fresh slot, or the invalid selector.
inline vq_cap_idx_t alloc_slot() noexcept
{
  Orvel::Cap_allocator *ca = cap_alloc();
  return ca ? ca->alloc().cap() : VQ_INVALID_CAP;
}

// Gives a slot back and removes whatever it holds from the own task.
inline void free_slot(vq_cap_idx_t slot) noexcept
{
  if (Orvel::Cap_allocator *ca = cap_alloc())
    ca->free(Vq::Cap<void>(slot), VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE);
}

// Drops the file's reference to a capability it took over; nothing is unmapped.
inline void release_cap(vq_cap_idx_t cap) noexcept
{
  if (Orvel::Cap_allocator *ca = cap_alloc())
    ca->release(Vq::Cap<void>(cap), VQ_INVALID_CAP, VQ_UNMAP_REVOKE);
}

}  // namespace Orvel::Vfs::Impl

inline void *operator new(size_t, void *where, Orvel::Vfs::Impl::In_place) noexcept { return where; }
