// The leading relative entries of a RELA table (P := B + A, no look at the type), shared by
// the loader's self-relocation and the relocation of the modules it loads. Eight at a time
// with the base in a register, checked before any of them is stored: when their places do not
// decrease (the linker sorts them), are all aligned and the first and the last lie in the
// writable range [w_lo, w_hi], all of them may be written. Otherwise, and for the rest,
// `each(entries, n)` relocates n entries checking each place alone. The caller keeps its
// loads paired by compiling without instruction scheduling (the addend of one entry and the
// offset of the next are neighbours).
#pragma once
#include <ldso/dl_core.h>
#include <stdint.h>

template <class Each>
__attribute__((always_inline)) inline void dl_relocate_relative_batched(
    uint64_t base, const dl_elf64_rela *r, unsigned long count, uint64_t w_lo, uint64_t w_hi,
    Each each) {
  const dl_elf64_rela *const end = r + count;
  for (; end - r >= 8; r += 8) {
    uint64_t o[8], a[8];
#pragma GCC unroll 8
    for (unsigned k = 0; k < 8; ++k) {
      o[k] = r[k].r_offset;
      a[k] = static_cast<uint64_t>(r[k].r_addend);
    }
    // The steps from the range's first word to the first place, between the places and
    // from the last place to the range's last word: nine steps below 2^60 cannot wrap, so
    // they add up to the range with every place inside it; multiples of eight from an
    // aligned first word leave every place aligned.
    const uint64_t steps = (o[0] - w_lo) | (o[1] - o[0]) | (o[2] - o[1]) | (o[3] - o[2]) |
                           (o[4] - o[3]) | (o[5] - o[4]) | (o[6] - o[5]) | (o[7] - o[6]) |
                           (w_hi - o[7]);
    if (__builtin_expect((steps & 0xf000000000000007) == 0, 1)) {
#pragma GCC unroll 8
      for (unsigned k = 0; k < 8; ++k)
        *reinterpret_cast<uint64_t *>(base + o[k]) = base + a[k];
    } else {
      each(r, 8);
    }
  }
  each(r, static_cast<unsigned long>(end - r));
}
