// The loader heap: region mapping, 8-byte steps, large requests, alignment, and the
// hand-over of every entry point to the C library's allocator.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ldso_fake_sys.hpp"

namespace {

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

class LdsoHeap : public ::testing::Test {
 protected:
  void SetUp() override { fake_sys.install(); }
  void TearDown() override { fake_sys.uninstall(); }
};

TEST_F(LdsoHeap, PageSizeFromTheAuxiliaryTable) {
  struct Case {
    const char *what;
    uint64_t type, value, expected;
  };
  const Case cases[] = {
      {"given", DL_AT_PAGESZ, 16384, 16384},
      {"zero", DL_AT_PAGESZ, 0, 4096},
      {"absent (type differs from index)", 0, 16384, 4096},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    dl_auxv_pair aux[DL_AUXVT_COUNT] = {};
    aux[11].type = ~0ull;
    aux[DL_AT_PAGESZ] = {c.type, c.value};
    _dl_setup_malloc(aux);
    EXPECT_EQ(_dl_pagesize, c.expected);
  }
}

TEST_F(LdsoHeap, FirstRequestMapsAPage) {
  void *a = _dl_malloc(8);
  ASSERT_EQ(fake_sys.mmaps.size(), 1u);
  auto &m = fake_sys.mmaps[0];
  EXPECT_EQ(a, m.addr);
  EXPECT_EQ(m.len, 4096u);
  EXPECT_EQ(m.prot, DL_PROT_READ | DL_PROT_WRITE);
  EXPECT_EQ(m.flags, DL_MAP_PRIVATE | DL_MAP_ANONYMOUS);
  void *b = _dl_malloc(8);
  EXPECT_EQ(addr(b), addr(a) + 8);
  EXPECT_EQ(fake_sys.mmaps.size(), 1u);
}

TEST_F(LdsoHeap, RequestsAdvanceInEightByteSteps) {
  struct Case {
    size_t size, step;
  };
  const Case cases[] = {{1, 8}, {7, 8}, {8, 8}, {9, 16}, {15, 16}, {16, 16}, {100, 104}, {0, 0}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.size);
    _dl_setup_malloc(nullptr);
    _dl_malloc(8);  // the region exists
    char *a = static_cast<char *>(_dl_malloc(c.size));
    char *b = static_cast<char *>(_dl_malloc(1));
    EXPECT_EQ(addr(b) - addr(a), c.step);
    EXPECT_EQ(addr(a) % 8, 0u);
  }
}

TEST_F(LdsoHeap, RegionIsFilledToItsLastByteThenAbandoned) {
  char *a = static_cast<char *>(_dl_malloc(4096 - 16));
  char *b = static_cast<char *>(_dl_malloc(16));  // exactly the rest of the page
  EXPECT_EQ(b, a + 4096 - 16);
  EXPECT_EQ(fake_sys.mmaps.size(), 1u);
  char *c = static_cast<char *>(_dl_malloc(1));
  EXPECT_EQ(fake_sys.mmaps.size(), 2u);
  EXPECT_EQ(c, fake_sys.mmaps[1].addr);
  // A request that does not fit the rest also moves on, leaving the rest unused.
  _dl_malloc(4000);
  EXPECT_EQ(fake_sys.mmaps.size(), 2u);
  char *d = static_cast<char *>(_dl_malloc(100));
  EXPECT_EQ(fake_sys.mmaps.size(), 3u);
  EXPECT_EQ(d, fake_sys.mmaps[2].addr);
}

TEST_F(LdsoHeap, LargeRequestGetsARegionOfExactlyItsSize) {
  void *small = _dl_malloc(8);
  void *big = _dl_malloc(5000);
  ASSERT_EQ(fake_sys.mmaps.size(), 2u);
  EXPECT_EQ(fake_sys.mmaps[1].len, 5000u);
  EXPECT_EQ(big, fake_sys.mmaps[1].addr);
  static_cast<char *>(big)[4999] = 1;
  // The big region is full; the next request starts a new page, the old page is abandoned.
  void *next = _dl_malloc(8);
  ASSERT_EQ(fake_sys.mmaps.size(), 3u);
  EXPECT_EQ(fake_sys.mmaps[2].len, 4096u);
  EXPECT_EQ(next, fake_sys.mmaps[2].addr);
  EXPECT_NE(addr(next), addr(small) + 8);
  // A request of exactly a page is a page.
  _dl_malloc(4096);
  EXPECT_EQ(fake_sys.mmaps.at(3).len, 4096u);
}

TEST_F(LdsoHeap, UnmappableRegionIsFatal) {
  _dl_progname = "greeter";
  fake_sys.fail_mmaps = 1;  // the region fails; the formatter's work page does not
  EXPECT_THROW(_dl_malloc(8), Dl_halted);
  EXPECT_EQ(fake_sys.output(2), "greeter: mmap of a spare page failed!\n");
}

TEST_F(LdsoHeap, CallocZeroes) {
  _dl_malloc(8);  // the fake's fresh pages are filled with 0xaa
  auto *p = static_cast<unsigned char *>(_dl_calloc(10, 30));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0) << i;
  auto *q = static_cast<unsigned char *>(_dl_calloc(1, 6000));
  EXPECT_EQ(fake_sys.mmaps.back().len, 6000u);
  for (int i = 0; i < 6000; ++i) ASSERT_EQ(q[i], 0) << i;
}

TEST_F(LdsoHeap, ReallocAndFreeWithoutHooks) {
  void *p = _dl_malloc(16);
  EXPECT_EQ(_dl_realloc(p, 32), nullptr);
  EXPECT_EQ(_dl_realloc(nullptr, 32), nullptr);
  _dl_free(p);  // memory is never given back
  void *q = _dl_malloc(16);
  EXPECT_EQ(addr(q), addr(p) + 16);
}

TEST_F(LdsoHeap, MemalignReturnsAlignedBlocks) {
  struct Case {
    size_t before, alignment, size, multiple;
  };
  const Case cases[] = {
      {0, 64, 100, 64},    {8, 64, 100, 64},   {24, 64, 100, 64},   {8, 48, 10, 64},
      {8, 3, 10, 4},       {8, 0, 10, 1},      {8, 4096, 10, 4096}, {3000, 1024, 1500, 1024},
      {4000, 64, 50, 64},  {8, 8192, 100, 8192},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " " << c.alignment << " " << c.size);
    _dl_setup_malloc(nullptr);
    if (c.before) _dl_malloc(c.before);
    char *p = static_cast<char *>(_dl_memalign(c.alignment, c.size));
    EXPECT_EQ(addr(p) % c.multiple, 0u);
    p[0] = 1;
    p[c.size - 1] = 1;  // the whole block lies in mapped memory
    char *q = static_cast<char *>(_dl_malloc(8));
    EXPECT_TRUE(q >= p + c.size || q + 8 <= p) << "blocks overlap";
  }
}

TEST_F(LdsoHeap, MemalignUsesTheFillerInTheSameRegion) {
  char *a = static_cast<char *>(_dl_malloc(8));
  char *p = static_cast<char *>(_dl_memalign(64, 100));
  EXPECT_EQ(p, a + 64);
  EXPECT_EQ(fake_sys.mmaps.size(), 1u);
}

// Hooks standing in for the C library's allocator.
struct Hook_log {
  std::vector<std::string> calls;
  char block[64];
} hooks;

void *h_malloc(size_t) { hooks.calls.push_back("malloc"); return hooks.block; }
void *h_calloc(size_t, size_t) { hooks.calls.push_back("calloc"); return hooks.block; }
void *h_realloc(void *, size_t) { hooks.calls.push_back("realloc"); return hooks.block; }
void h_free(void *p) { hooks.calls.push_back(p == hooks.block ? "free" : "free early"); }
void *h_memalign(size_t, size_t) { hooks.calls.push_back("memalign"); return hooks.block; }

TEST_F(LdsoHeap, HandOverForwardsEveryRequest) {
  void *early = _dl_malloc(32);
  size_t mapped = fake_sys.mmaps.size();
  hooks.calls.clear();
  _dl_malloc_function = h_malloc;
  _dl_calloc_function = h_calloc;
  _dl_realloc_function = h_realloc;
  _dl_free_function = h_free;
  _dl_memalign_function = h_memalign;
  EXPECT_EQ(_dl_malloc(5000), hooks.block);
  EXPECT_EQ(_dl_calloc(2, 8), hooks.block);
  EXPECT_EQ(_dl_realloc(early, 64), hooks.block);
  _dl_free(hooks.block);
  _dl_free(early);  // loader memory from before the hand-over reaches the C library too
  EXPECT_EQ(_dl_memalign(64, 8), hooks.block);
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"malloc", "calloc", "realloc", "free",
                                                   "free early", "memalign"}));
  EXPECT_EQ(fake_sys.mmaps.size(), mapped);
}

}  // namespace

namespace {

// Requests whose size arithmetic would wrap: each is refused with the heap's message (after
// asking for the mapping it cannot get, where there is one), and none returns memory of
// the current page.
TEST_F(LdsoHeap, HugeRequestsAreFatalInsteadOfWrapping) {
  constexpr size_t max = ~size_t{0};
  struct Case {
    const char *what;
    void *(*call)();
    bool asks_mmap;
    unsigned long mmap_len;
  };
  const Case cases[] = {
      {"malloc near SIZE_MAX", [] { return _dl_malloc(max - 1000); }, true, max - 1000},
      {"memalign near SIZE_MAX", [] { return _dl_memalign(64, max - 10); }, true, max - 10},
      {"memalign size plus alignment wraps", [] { return _dl_memalign(8192, max - 100); }, false, 0},
      {"alignment above 2^63", [] { return _dl_memalign((size_t{1} << 63) + 1, 8); }, false, 0},
      {"alignment all ones", [] { return _dl_memalign(max, 8); }, false, 0},
      {"calloc count times size wraps", [] { return _dl_calloc(size_t{1} << 33, size_t{1} << 32); },
       false, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    fake_sys.uninstall();
    fake_sys.install();
    _dl_progname = "greeter";
    _dl_malloc(8);  // a current page with room
    const size_t maps = fake_sys.mmaps.size();
    if (c.asks_mmap) fake_sys.fail_mmaps = 1;  // the platform cannot give that much
    EXPECT_THROW(c.call(), Dl_halted);
    if (c.asks_mmap) {
      ASSERT_GT(fake_sys.mmaps.size(), maps);
      EXPECT_EQ(fake_sys.mmaps[maps].len, c.mmap_len);
    }
    EXPECT_EQ(fake_sys.output(2), "greeter: mmap of a spare page failed!\n");
  }
}

}  // namespace
