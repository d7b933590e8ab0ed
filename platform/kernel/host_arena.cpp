#include "kernel/host_arena.hpp"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>

#include <vq/sys/ipc.h>

namespace Vqsim {

namespace {

constexpr int reserve_flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
// Past the end: the engine checks only that an access starts inside the arena, and one
// that starts in the last page may run up to 15 bytes beyond it.
constexpr std::uint64_t guard_size = 4096;

// Data accesses only: code is fetched through the engine's callbacks, which check the
// execute right. A writable page is readable too, as in the engine's page table.
int host_protection(unsigned rights) {
  if (rights & VQ_FPAGE_W)
    return PROT_READ | PROT_WRITE;
  return rights & VQ_FPAGE_R ? PROT_READ : PROT_NONE;
}

}  // namespace

Host_arena::Host_arena(unsigned bits) : size_(std::uint64_t{1} << bits) {
  void* p = mmap(nullptr, size_ + guard_size, PROT_NONE, reserve_flags, -1, 0);
  if (p == MAP_FAILED) {
    size_ = 0;
    complete_ = false;
    return;
  }
  base_ = static_cast<std::uint8_t*>(p);
}

Host_arena::~Host_arena() {
  if (base_)
    munmap(base_, size_ + guard_size);
}

void Host_arena::show(std::uint64_t va, std::uint8_t* host, std::uint64_t size, unsigned rights) {
  if (!base_ || given_up_ || !size)
    return;
  // A second mapping of the same shared pages (a zero old size duplicates a shared
  // mapping); it replaces whatever the range showed before.
  void* p = mremap(host, 0, size, MREMAP_MAYMOVE | MREMAP_FIXED, base_ + va);
  int prot = host_protection(rights);
  if (p == MAP_FAILED || (prot != (PROT_READ | PROT_WRITE) && mprotect(base_ + va, size, prot) != 0)) {
    complete_ = false;
    hide(va, size);
  }
}

void Host_arena::protect(std::uint64_t va, std::uint64_t size, unsigned rights) {
  if (!base_ || given_up_ || !size)
    return;
  // Once a range could not be shown, a range here may be a hole that must not become
  // accessible: take it away instead.
  if (!complete_) {
    hide(va, size);
    return;
  }
  if (mprotect(base_ + va, size, host_protection(rights)) != 0)
    give_up();
}

void Host_arena::hide(std::uint64_t va, std::uint64_t size) {
  if (!base_ || given_up_ || !size)
    return;
  if (mmap(base_ + va, size, PROT_NONE, reserve_flags | MAP_FIXED, -1, 0) == MAP_FAILED)
    give_up();
}

void Host_arena::give_up() {
  complete_ = false;
  given_up_ = true;
  // One mapping in place of all: this only releases host mappings.
  if (mmap(base_, size_, PROT_NONE, reserve_flags | MAP_FIXED, -1, 0) == MAP_FAILED) {
    std::fprintf(stderr, "vqrun: the host cannot revoke guest memory mappings\n");
    std::abort();
  }
}

}  // namespace Vqsim
