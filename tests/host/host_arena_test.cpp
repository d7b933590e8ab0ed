// The host arena of an address space shows each mapped page exactly as the guest may access
// it, aliased with the kernel's view of its backing, and nothing else. Accessibility is
// probed with pipe transfers, which fail with EFAULT instead of faulting.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "kernel/address_space.hpp"

#include <vq/sys/ipc.h>

using namespace Vqsim;

namespace {

struct Probe {
  int fd[2];
  Probe() { EXPECT_EQ(pipe(fd), 0); }
  ~Probe() {
    close(fd[0]);
    close(fd[1]);
  }
  bool readable(std::uint8_t const* p) {
    if (write(fd[1], p, 1) != 1)
      return false;
    char c;
    return read(fd[0], &c, 1) == 1;
  }
  bool writable(std::uint8_t* p) {
    char c = 0;
    if (write(fd[1], &c, 1) != 1)
      return false;
    if (read(fd[0], p, 1) == 1)
      return true;
    read(fd[0], &c, 1);  // drain what the refused read left
    return false;
  }
};

constexpr std::uint64_t va = 0x400000;

struct Rights_case {
  char const* name;
  unsigned rights;
  bool readable, writable;
};
void PrintTo(Rights_case const& c, std::ostream* os) { *os << c.name; }

class ArenaRights : public ::testing::TestWithParam<Rights_case> {};

}  // namespace

TEST_P(ArenaRights, PageIsAccessibleAsItsRightsAllow) {
  Address_space as;
  ASSERT_NE(as.arena(), nullptr);
  auto b = Backing::create(page_size);
  ASSERT_TRUE(as.map(va, b, 0, 1, GetParam().rights));
  Probe p;
  EXPECT_EQ(p.readable(as.arena() + va), GetParam().readable);
  EXPECT_EQ(p.writable(as.arena() + va), GetParam().writable);
  EXPECT_FALSE(p.readable(as.arena() + va + page_size));  // the next page is not mapped
}

INSTANTIATE_TEST_SUITE_P(Cases, ArenaRights,
                         ::testing::Values(Rights_case{"r", VQ_FPAGE_R, true, false},
                                           Rights_case{"rw", VQ_FPAGE_R | VQ_FPAGE_W, true, true},
                                           Rights_case{"rx", VQ_FPAGE_R | VQ_FPAGE_X, true, false},
                                           Rights_case{"x", VQ_FPAGE_X, false, false}),
                         [](auto const& info) { return std::string(info.param.name); });

// A page mapped at two addresses, the arena and the kernel's pointer are one memory.
TEST(Arena, PageMappedTwiceAliasesTheBacking) {
  Address_space as;
  ASSERT_NE(as.arena(), nullptr);
  auto b = Backing::create(4 * page_size);
  ASSERT_TRUE(as.map(va, b, page_size, 2, VQ_FPAGE_R | VQ_FPAGE_W));
  ASSERT_TRUE(as.map(va + 0x100000, b, 2 * page_size, 1, VQ_FPAGE_R | VQ_FPAGE_W));
  as.arena()[va + page_size + 5] = 42;
  EXPECT_EQ(as.arena()[va + 0x100000 + 5], 42);
  EXPECT_EQ(b->data()[2 * page_size + 5], 42);
  b->data()[page_size] = 7;
  EXPECT_EQ(as.arena()[va], 7);
  // Released pages read as zeros through every mapping.
  auto big = Backing::create(32 * page_size);
  ASSERT_TRUE(as.map(0x800000, big, 0, 32, VQ_FPAGE_R | VQ_FPAGE_W));
  as.arena()[0x800000 + 3 * page_size] = 9;
  ASSERT_TRUE(big->release(0, 32 * page_size));
  EXPECT_EQ(as.arena()[0x800000 + 3 * page_size], 0);
}

// Unmapping, taking rights away and watching stores act on the arena at once; a watched
// page is read-only there until unwatched, also when mapped again meanwhile.
TEST(Arena, UnmapRestrictAndWatchTakeEffectAtOnce) {
  Address_space as;
  ASSERT_NE(as.arena(), nullptr);
  auto b = Backing::create(3 * page_size);
  ASSERT_TRUE(as.map(va, b, 0, 3, VQ_FPAGE_RWX));
  Probe p;
  as.unmap(va, page_size);
  EXPECT_FALSE(p.readable(as.arena() + va));
  as.restrict_rights(va + page_size, page_size, VQ_FPAGE_W);
  EXPECT_TRUE(p.readable(as.arena() + va + page_size));
  EXPECT_FALSE(p.writable(as.arena() + va + page_size));
  std::uint64_t w = va + 2 * page_size;
  as.watch(w);
  EXPECT_TRUE(p.readable(as.arena() + w));
  EXPECT_FALSE(p.writable(as.arena() + w));
  EXPECT_EQ(as.page_table()[w / page_size], nullptr);
  ASSERT_TRUE(as.map(w, b, 0, 1, VQ_FPAGE_R | VQ_FPAGE_W));
  EXPECT_FALSE(p.writable(as.arena() + w));
  EXPECT_EQ(as.page_table()[w / page_size], nullptr);
  as.unwatch(w);
  EXPECT_TRUE(p.writable(as.arena() + w));
  EXPECT_NE(as.page_table()[w / page_size], nullptr);
}

// An access that starts in the last page of the address space and runs past its end finds
// no host memory there: the arena keeps the host from placing anything right after it.
TEST(Arena, NothingLiesBeyondTheEnd) {
  Address_space as;
  ASSERT_NE(as.arena(), nullptr);
  auto b = Backing::create(page_size);
  ASSERT_TRUE(as.map(Address_space::limit - page_size, b, 0, 1, VQ_FPAGE_R | VQ_FPAGE_W));
  Probe p;
  EXPECT_TRUE(p.writable(as.arena() + Address_space::limit - 1));
  EXPECT_FALSE(p.readable(as.arena() + Address_space::limit));
  void* after = mmap(as.arena() + Address_space::limit, page_size, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  EXPECT_EQ(after, MAP_FAILED);
  if (after != MAP_FAILED)
    munmap(after, page_size);
}

// Without an arena only the page table serves the engine.
TEST(Arena, AddressSpaceWithoutArena) {
  Address_space as(false);
  EXPECT_EQ(as.arena(), nullptr);
  auto b = Backing::create(page_size);
  ASSERT_TRUE(as.map(va, b, 0, 1, VQ_FPAGE_R | VQ_FPAGE_W));
  EXPECT_EQ(as.page_table()[va / page_size], b->data());
}
