// Figures of glibc and musl next to ours (peers.cpp).
#pragma once

#include <cstdint>

// Our figures that the peers' stand beside: guest instructions from the interpreter's entry
// to main, of one free mutex locked and unlocked, and of one read of the monotonic clock.
struct Libc_figures {
  std::uint64_t entry_to_main = 0, mutex_lock_unlock = 0, clock_gettime = 0;
};

// Prints the peers' figures and our ratios to them; a peer that cannot run here gets a line
// on stderr and no figures.
void print_libc_peers(Libc_figures const& ours);
