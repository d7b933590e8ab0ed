// The walk of a compact relative table (DT_RELR), shared by the loader's self-relocation
// and the relocation of the modules it loads. An even word is the link-time offset of one
// place; an odd word is a bitmap of the 63 words that follow the last place named (bit i
// for the word at next + 8 * (i - 1)), after which the next bitmap's window begins.
// `window(first, last)` says whether every aligned word from first to last may be written
// (one test for the whole window, true only when both ends lie in one contiguous writable
// range); `check(off)` tests one place alone and does not return when it may not be written.
// Each place gets B added to its word.
#pragma once
#include <stdint.h>

template <class Window, class Check>
inline void dl_relr_walk(uint64_t base, const uint64_t *w, const uint64_t *end, Window window,
                         Check check) {
  uint64_t next = 0;  // link-time offset of the first place the next bitmap covers
  for (; w < end; ++w) {
    const uint64_t word = *w;
    if ((word & 1) == 0) {
      if (__builtin_expect(!window(word, word), 0)) check(word);
      uint64_t *p = reinterpret_cast<uint64_t *>(base + word);
      *p += base;
      next = word + 8;
      continue;
    }
    uint64_t bits = word >> 1;
    if (bits) {
      // The lowest and the highest place this word names; a window that wraps fails its test.
      const uint64_t first = next + 8 * static_cast<uint64_t>(__builtin_ctzll(bits));
      const uint64_t last = next + 8 * static_cast<uint64_t>(63 - __builtin_clzll(bits));
      if (__builtin_expect(window(first, last) && first <= last, 1)) {
        if (bits == (~uint64_t{0} >> 1)) {  // all 63 words: a run of pointers, no bit tests
          uint64_t *p = reinterpret_cast<uint64_t *>(base + next);
          for (unsigned i = 0; i < 63; ++i) p[i] += base;
          bits = 0;
        }
        for (; bits; bits &= bits - 1) {
          uint64_t *p = reinterpret_cast<uint64_t *>(
              base + next + 8 * static_cast<uint64_t>(__builtin_ctzll(bits)));
          *p += base;
        }
      } else {
        for (; bits; bits &= bits - 1) {
          const uint64_t off = next + 8 * static_cast<uint64_t>(__builtin_ctzll(bits));
          check(off);
          uint64_t *p = reinterpret_cast<uint64_t *>(base + off);
          *p += base;
        }
      }
    }
    next += 63 * 8;
  }
}
