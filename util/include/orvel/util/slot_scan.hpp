// The search both capability-slot allocators share: from the hint to the end, then from
// the start to the hint, claiming the first free index.
#pragma once

namespace Orvel::Util {

// `claim(i)` tries to take index i atomically; the result is the index taken, or -1.
template <typename Claim> inline long scan_slots(long hint, long capacity, Claim claim) noexcept {
  if (hint < 0 || hint > capacity)
    hint = 0;
  for (long i = hint; i < capacity; ++i)
    if (claim(i))
      return i;
  for (long i = 0; i < hint; ++i)
    if (claim(i))
      return i;
  return -1;
}

}  // namespace Orvel::Util
