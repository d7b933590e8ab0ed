// Thread-local storage of the loader with fake module records: static layout, the initial
// thread's storage and DTV, new threads, __tls_get_addr for static and dynamic modules,
// surplus placement, dynamic descriptor records and lazy descriptor resolution.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ldso_fake_sys.hpp"

extern "C" int (*_dl_rtld_lock_recursive)(void *lock);
extern "C" int (*_dl_rtld_unlock_recursive)(void *lock);

namespace {

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// The C library's allocator stand-ins: memalign fills fresh blocks with a pattern so that
// zeroing is visible; free is recorded.
std::set<void *> freed;
// How many coming test_memalign calls return null; each failure takes one off, so 1 fails just the
// next call.
int fail_memaligns = 0;

void *test_malloc(size_t n) {
  void *p = std::malloc(n);
  std::memset(p, 0xa5, n);
  return p;
}
void *test_calloc(size_t c, size_t n) { return std::calloc(c, n); }
void *test_realloc(void *p, size_t n) { return std::realloc(p, n); }
void test_free(void *p) {
  // The set keeps an address even after the heap hands it out again, so a hit means freed at some
  // time since SetUp. Null is left out so that size checks count real blocks.
  if (p) freed.insert(p);
  std::free(p);
}
void *test_memalign(size_t a, size_t n) {
  if (fail_memaligns > 0) {
    --fail_memaligns;
    return nullptr;
  }
  void *p = nullptr;
  // posix_memalign accepts only powers of two that are multiples of the pointer size, so on a
  // 64-bit host an alignment of 1, 2 or 4 is raised to 8.
  if (a < sizeof(void *)) a = sizeof(void *);
  // A size of 0 is requested as 1, so that null keeps meaning failure.
  if (posix_memalign(&p, a, n ? n : 1) != 0) return nullptr;
  std::memset(p, 0xa5, n);
  return p;
}

// A fake loaded module: rec is what the loader sees, and image owns the bytes that
// rec.l_tls_initimage points into, so image must not be resized once the record is filled.
struct Module {
  dl_module rec{};
  std::vector<unsigned char> image;
};

// The first word of the TCB points at entry 0 of the DTV, whose counter is the generation the DTV
// was last brought up to. Entry -1 holds the number of module entries there is room for and is
// where the heap block starts, hence the frees of dtv - 1.
dl_dtv_entry *dtv_of(void *tcb) { return *static_cast<dl_dtv_entry **>(tcb); }

class LdsoTls : public ::testing::Test {
 protected:
  // Held through unique_ptr so that records keep their addresses when the vector grows; the
  // loader's module and slot lists point straight at them.
  std::vector<std::unique_ptr<Module>> modules;
  void *initial_storage = nullptr;

  void SetUp() override {
    fake_sys.install();
    _dl_malloc_function = test_malloc;
    _dl_calloc_function = test_calloc;
    _dl_realloc_function = test_realloc;
    _dl_free_function = test_free;
    _dl_memalign_function = test_memalign;
    freed.clear();
    fail_memaligns = 0;
    reset_tls();
  }

  void TearDown() override {
    // The initial thread's DTV and the slot-info list are never given back by the loader.
    if (_dl_initial_dtv) {
      void *tcb = _dl_tls_thread_pointer();
      // Read before the next call, which frees the storage that holds the TCB.
      dl_dtv_entry *dtv = dtv_of(tcb);
      _dl_deallocate_tls(tcb, 1);
      // A DTV that has grown is a separate block, released by the call above, and the original is
      // still to be freed. One that has not grown was skipped by that call and is freed here too.
      if (dtv != _dl_initial_dtv) std::free(_dl_initial_dtv - 1);
      else std::free(dtv - 1);
    }
    for (dl_slotinfo_list *l = _dl_tls_dtv_slotinfo_list; l;) {
      dl_slotinfo_list *next = l->next;
      std::free(l);
      l = next;
    }
    for (auto &m : modules) {
      // Only a module with dynamic descriptors has a table. The records, the entry array and the
      // table are separate blocks, and freeing an empty entry's null does nothing.
      auto *t = static_cast<dl_tlsdesc_table *>(m->rec.l_tls_desc_table);
      if (!t) continue;
      for (size_t i = 0; i < t->size; ++i) std::free(t->entries[i]);
      std::free(t->entries);
      std::free(t);
    }
    reset_tls();
    fake_sys.uninstall();
  }

  // The loader keeps this state in globals that outlive a test. Without the reset, a test would
  // inherit the indexes and slots of the one before, and init_tls, which succeeds only once, would
  // return null.
  static void reset_tls() {
    _dl_tls_static_size = _dl_tls_static_used = _dl_tls_static_align = 0;
    _dl_tls_static_nelem = _dl_tls_max_dtv_idx = _dl_tls_generation = 0;
    _dl_tls_dtv_slotinfo_list = nullptr;
    _dl_initial_dtv = nullptr;
    _dl_init_static_tls = _dl_nothread_init_static_tls;
    _dl_tls_thread_pointer_installed = 0;
    _dl_tls_set_thread_pointer(nullptr);
    _dl_loaded_modules = nullptr;
  }

  // A module as loading leaves it: an index when its block is not empty, linked in order.
  Module &add(size_t blocksize, size_t align, std::vector<unsigned char> image = {},
              size_t first_byte = 0) {
    auto m = std::make_unique<Module>();
    m->image = std::move(image);
    m->rec.l_tls_blocksize = blocksize;
    m->rec.l_tls_align = align;
    m->rec.l_tls_first_byte = first_byte;
    // Taken after the move above, so it points into the buffer the Module owns. Without an image
    // it is null with size 0.
    m->rec.l_tls_initimage = m->image.empty() ? nullptr : m->image.data();
    m->rec.l_tls_initimage_size = m->image.size();
    // Indexes start at 1 and follow load order. The slot list is left alone here, since init_tls
    // fills it from the linked modules.
    if (blocksize) m->rec.l_tls_modid = ++_dl_tls_max_dtv_idx;
    if (!modules.empty()) {
      modules.back()->rec.next = &m->rec;
      m->rec.prev = &modules.back()->rec;
    } else {
      _dl_loaded_modules = &m->rec;
    }
    modules.push_back(std::move(m));
    return *modules.back();
  }

  // A module loaded after start-up: index and slot, no static block.
  Module &add_later(size_t blocksize, size_t align, std::vector<unsigned char> image = {}) {
    auto m = std::make_unique<Module>();
    m->image = std::move(image);
    m->rec.l_tls_blocksize = blocksize;
    m->rec.l_tls_align = align;
    m->rec.l_tls_initimage = m->image.empty() ? nullptr : m->image.data();
    m->rec.l_tls_initimage_size = m->image.size();
    m->rec.l_tls_modid = ++_dl_tls_max_dtv_idx;
    // Enters the record under its index and raises _dl_tls_generation by one, which makes existing
    // DTVs stale. It extends the slot list that start-up builds, so every test calls init_tls
    // before add_later.
    _dl_add_to_slotinfo(&m->rec);
    modules.push_back(std::move(m));
    return *modules.back();
  }
};

TEST_F(LdsoTls, GreeterLayout) {
  add(0, 0);  // the program: a PT_TLS of size 0 gets no index
  Module &supcxx = add(16, 8);
  Module &libc = add(24, 8, {1, 2, 3, 4, 5, 6, 7, 8});
  void *tcb = init_tls();
  ASSERT_NE(tcb, nullptr);
  EXPECT_EQ(modules[0]->rec.l_tls_modid, 0u);
  EXPECT_EQ(supcxx.rec.l_tls_modid, 1u);
  EXPECT_EQ(libc.rec.l_tls_modid, 2u);
  // The TCB takes the first 16 bytes, so blocks start at 16. The second follows at 16 + 16 = 32
  // and ends at 32 + 24 = 56, the amount in use.
  EXPECT_EQ(supcxx.rec.l_tls_offset, 16);
  EXPECT_EQ(libc.rec.l_tls_offset, 32);
  EXPECT_EQ(_dl_tls_static_used, 56u);
  // 56 bytes in use plus 1664 of surplus make 1720, rounded up to a multiple of 16.
  EXPECT_EQ(_dl_tls_static_size, 1728u);
  EXPECT_EQ(_dl_tls_static_align, 16u);
  EXPECT_EQ(_dl_tls_static_nelem, 2u);
  EXPECT_EQ(_dl_tls_generation, 0u);
  // Slots are indexed by module index, so of the 65 entries number 0 is unused, 1 and 2 are taken
  // and 62 are spare.
  EXPECT_EQ(_dl_tls_dtv_slotinfo_list->len, 2u + 63u);
  EXPECT_EQ(_dl_tls_dtv_slotinfo_list->next, nullptr);
  EXPECT_EQ(_dl_tls_dtv_slotinfo_list->slotinfo[1].map, &supcxx.rec);
  EXPECT_EQ(_dl_tls_dtv_slotinfo_list->slotinfo[2].map, &libc.rec);
  EXPECT_EQ(_dl_tls_dtv_slotinfo_list->slotinfo[3].map, nullptr);
}

TEST_F(LdsoTls, StaticLayoutTable) {
  struct Mod {
    size_t size, align, first_byte;
    ptrdiff_t offset;
  };
  struct Case {
    const char *what;
    std::vector<Mod> mods;
    size_t used, size, align;
  };
  // In the gap rows, blocks at 16..24 and 64..72 leave 24..64 free. A 16-byte block goes to 24 and
  // used stays 72, but 48 bytes exceed the 40 free ones and go to 72..120. With first_byte 4 and
  // alignment 16 the first fitting offset is 36, as 36 - 4 = 32. Each size is used + 1664 rounded
  // up to 16, even where the alignment is 64: 72 gives 1736, then 1744.
  const Case cases[] = {
      {"no TLS module", {}, 16, 1680, 16},
      {"one small block", {{4, 4, 0, 16}}, 20, 1696, 16},
      {"alignment above the TCB's leaves a gap, filled by a later block",
       {{8, 8, 0, 16}, {8, 64, 0, 64}, {16, 8, 0, 24}},
       72, 1744, 64},
      {"a block that does not fit the gap goes to the end",
       {{8, 8, 0, 16}, {8, 64, 0, 64}, {48, 8, 0, 72}},
       120, 1792, 64},
      {"unaligned p_vaddr", {{20, 16, 4, 20}}, 40, 1712, 16},
      {"unaligned p_vaddr in the gap keeps clear of the block below",
       {{8, 8, 0, 16}, {8, 64, 0, 64}, {16, 16, 4, 36}},
       72, 1744, 64},
      {"unaligned p_vaddr after a block", {{8, 8, 0, 16}, {20, 32, 8, 40}}, 60, 1728, 32},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is recycled for each row. TearDown must come before modules.clear(), because it
    // still reads the records and frees storage laid out for them.
    TearDown();
    modules.clear();
    SetUp();
    for (auto &m : c.mods) add(m.size, m.align, {}, m.first_byte);
    void *tcb = init_tls();
    ASSERT_NE(tcb, nullptr);
    for (size_t i = 0; i < c.mods.size(); ++i) {
      SCOPED_TRACE(i);
      const dl_module &r = modules[i]->rec;
      EXPECT_EQ(r.l_tls_offset, c.mods[i].offset);
      // A block must keep its first byte's position within the alignment, so the offset less
      // first_byte is a multiple of it: 20 - 4 = 16. The check of the TCB's own alignment below
      // carries this over from offsets to addresses.
      EXPECT_EQ((static_cast<size_t>(r.l_tls_offset) - r.l_tls_first_byte) % r.l_tls_align, 0u);
    }
    EXPECT_EQ(_dl_tls_static_used, c.used);
    EXPECT_EQ(_dl_tls_static_size, c.size);
    EXPECT_EQ(_dl_tls_static_align, c.align);
    EXPECT_EQ(addr(tcb) % c.align, 0u);
  }
}

TEST_F(LdsoTls, InitialThreadStorage) {
  Module &a = add(16, 8, {0x11, 0x22, 0x33});
  Module &b = add(32, 32, {0x44, 0x55, 0x66, 0x77, 0x88});
  Module &c = add(8, 8);  // no image: all zero
  void *tcb = init_tls();
  ASSERT_NE(tcb, nullptr);
  EXPECT_EQ(_dl_tls_thread_pointer(), tcb);
  EXPECT_EQ(_dl_tls_thread_pointer_installed, 1);
  EXPECT_EQ(addr(tcb) % 32, 0u);
  dl_dtv_entry *dtv = dtv_of(tcb);
  EXPECT_EQ(_dl_initial_dtv, dtv);
  // Room for the 3 modules plus 14 spare entries. All 17 are still null, because init_tls makes
  // the storage but leaves filling the DTV to _dl_allocate_tls_init.
  EXPECT_EQ(dtv[-1].counter, 3u + 14u);
  for (size_t i = 1; i <= 17; ++i) EXPECT_EQ(dtv[i].pointer, nullptr) << i;
  // The thread descriptor area and the TCB's second word are zero.
  auto *bytes = static_cast<unsigned char *>(tcb);
  for (int i = -1208; i < 0; ++i) ASSERT_EQ(bytes[i], 0) << i;
  for (int i = 8; i < 16; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(init_tls(), nullptr);  // once only

  // After relocation the images are copied into the static blocks.
  ASSERT_EQ(_dl_allocate_tls_init(tcb), tcb);
  EXPECT_EQ(dtv[0].counter, 0u);
  for (Module *m : {&a, &b, &c}) {
    SCOPED_TRACE(m->rec.l_tls_modid);
    dl_dtv_entry &e = dtv[m->rec.l_tls_modid];
    EXPECT_EQ(e.pointer, bytes + m->rec.l_tls_offset);
    EXPECT_EQ(e.is_static, 1);
    auto *blk = static_cast<unsigned char *>(e.pointer);
    for (size_t i = 0; i < m->rec.l_tls_blocksize; ++i)
      EXPECT_EQ(blk[i], i < m->image.size() ? m->image[i] : 0) << i;
  }
  EXPECT_EQ(_dl_allocate_tls_init(nullptr), nullptr);
}

TEST_F(LdsoTls, InitTlsChecksTheModuleCount) {
  add(8, 8);
  ++_dl_tls_max_dtv_idx;  // an index handed out to a module that is not in the list
  EXPECT_THROW(init_tls(), Dl_halted);
  EXPECT_EQ(fake_sys.output(2), "init_tls:1048: assert(i == _dl_tls_max_dtv_idx)\n");
}

TEST_F(LdsoTls, AllocateTlsInitChecksTheImageSize) {
  Module &m = add(4, 4, {1, 2, 3, 4});
  void *tcb = init_tls();
  // Claims 8 bytes for a 4-byte block. The loader has to stop before copying, which would run past
  // both the block and the 4-byte image.
  m.rec.l_tls_initimage_size = 8;
  EXPECT_THROW(_dl_allocate_tls_init(tcb), Dl_halted);
  EXPECT_EQ(fake_sys.output(2),
            "_dl_allocate_tls_init:622: assert(map->l_tls_blocksize >= "
            "map->l_tls_initimage_size)\n");
  m.rec.l_tls_initimage_size = 4;
}

TEST_F(LdsoTls, NewThreadsGetTheirOwnStorage) {
  Module &a = add(8, 8, {9, 8, 7});
  init_tls();
  void *initial = _dl_tls_thread_pointer();
  _dl_allocate_tls_init(initial);
  void *tcb = _dl_allocate_tls(nullptr);
  ASSERT_NE(tcb, nullptr);
  EXPECT_NE(tcb, initial);
  EXPECT_EQ(addr(tcb) % _dl_tls_static_align, 0u);
  dl_dtv_entry *dtv = dtv_of(tcb);
  EXPECT_NE(dtv, _dl_initial_dtv);
  EXPECT_EQ(dtv[-1].counter, 1u + 14u);
  auto *blk = static_cast<unsigned char *>(tcb) + a.rec.l_tls_offset;
  EXPECT_EQ(dtv[1].pointer, blk);
  // Three image bytes, then zeros up to the block size of 8.
  EXPECT_EQ(std::memcmp(blk, "\x09\x08\x07\0\0\0\0\0", 8), 0);
  blk[0] = 42;  // a thread's block is its own
  EXPECT_EQ(static_cast<unsigned char *>(dtv_of(initial)[1].pointer)[0], 9);

  // Deallocation frees the dynamic blocks, the DTV and, on request, the storage.
  void *dyn = std::malloc(4);
  // Entries 5 and 6 belong to no module and are set by hand: a pointer that is not static must be
  // freed, while the unallocated marker must be skipped.
  dtv[5].pointer = dyn;
  dtv[5].is_static = 0;
  dtv[6].pointer = DL_TLS_UNALLOCATED;
  _dl_deallocate_tls(tcb, 1);
  EXPECT_TRUE(freed.count(dyn));
  EXPECT_TRUE(freed.count(dtv - 1));
  EXPECT_TRUE(freed.count(static_cast<char *>(tcb) - 1216));  // 1208 rounded up to 16
  EXPECT_FALSE(freed.count(blk));
  EXPECT_EQ(freed.size(), 3u);
}

TEST_F(LdsoTls, AllocateIntoGivenStorage) {
  add(8, 8, {5});
  init_tls();
  alignas(16) unsigned char storage[2048] = {};
  // Leaves room below the TCB for the 1208-byte descriptor area and keeps the TCB on a 16-byte
  // boundary. Above it are 2048 - 1216 = 832 bytes, enough for the 24 in use.
  void *tcb = storage + 1216;
  ASSERT_EQ(_dl_allocate_tls(tcb), tcb);
  dl_dtv_entry *dtv = dtv_of(tcb);
  EXPECT_EQ(dtv[1].pointer, storage + 1216 + 16);
  EXPECT_EQ(storage[1216 + 16], 5);
  // The 0 keeps the storage, which is on the stack here and must not reach free.
  _dl_deallocate_tls(tcb, 0);
  EXPECT_EQ(freed.size(), 1u);
  EXPECT_TRUE(freed.count(dtv - 1));
}

TEST_F(LdsoTls, DeallocateKeepsTheInitialDtv) {
  add(8, 8);
  void *tcb = init_tls();
  dl_dtv_entry *dtv = dtv_of(tcb);
  _dl_deallocate_tls(tcb, 0);
  EXPECT_TRUE(freed.empty());
  // TearDown releases it.
  (void)dtv;
}

TEST_F(LdsoTls, TlsGetAddrForStaticModules) {
  Module &a = add(16, 8, {1, 2});
  Module &b = add(8, 8, {3});
  void *tcb = init_tls();
  _dl_allocate_tls_init(tcb);
  ++_dl_tls_generation;  // start-up raises it once after relocation
  // Each index pairs a module with an offset in its block: {1, 4} is 16 + 4 = 20 bytes past the
  // TCB. The DTV is now one generation behind the global count, and static blocks must still be
  // found in place.
  dl_tls_index ia = {1, 4}, ib = {2, 0};
  EXPECT_EQ(__tls_get_addr(&ia), static_cast<char *>(tcb) + a.rec.l_tls_offset + 4);
  EXPECT_EQ(__tls_get_addr(&ib), static_cast<char *>(tcb) + b.rec.l_tls_offset);
  EXPECT_EQ(*static_cast<unsigned char *>(__tls_get_addr(&ib)), 3);
}

TEST_F(LdsoTls, TlsGetAddrForALaterModule) {
  add(8, 8, {1});
  void *tcb = init_tls();
  _dl_allocate_tls_init(tcb);
  Module &late = add_later(40, 64, {0xde, 0xad});
  EXPECT_EQ(late.rec.l_tls_modid, 2u);
  EXPECT_EQ(_dl_tls_generation, 1u);
  EXPECT_EQ(_dl_tls_dtv_slotinfo_list->slotinfo[2].gen, 1u);
  EXPECT_EQ(_dl_tls_dtv_slotinfo_list->slotinfo[2].map, &late.rec);

  dl_tls_index ti = {2, 8};
  // Nothing was allocated when the module was added. This first access makes the block, aligned to
  // 64, copies the 2 image bytes and clears the other 38.
  auto *p = static_cast<unsigned char *>(__tls_get_addr(&ti));
  dl_dtv_entry *dtv = dtv_of(tcb);
  EXPECT_EQ(dtv[0].counter, 1u);  // brought up to the module's generation
  EXPECT_EQ(dtv[2].is_static, 0);
  auto *blk = static_cast<unsigned char *>(dtv[2].pointer);
  EXPECT_EQ(p, blk + 8);
  EXPECT_EQ(addr(blk) % 64, 0u);
  EXPECT_EQ(blk[0], 0xde);
  EXPECT_EQ(blk[1], 0xad);
  for (int i = 2; i < 40; ++i) ASSERT_EQ(blk[i], 0) << i;
  EXPECT_EQ(__tls_get_addr(&ti), p);  // allocated once
  EXPECT_EQ(dtv_of(tcb)[1].is_static, 1);
}

TEST_F(LdsoTls, UpdateReleasesTheBlockOfARemovedModule) {
  add(8, 8);
  void *tcb = init_tls();
  _dl_allocate_tls_init(tcb);
  Module &gone = add_later(16, 8, {1});
  dl_tls_index ig = {gone.rec.l_tls_modid, 0};
  void *block = __tls_get_addr(&ig);
  // The module goes away: its slot is emptied under a new generation.
  _dl_tls_dtv_slotinfo_list->slotinfo[gone.rec.l_tls_modid].map = nullptr;
  _dl_tls_dtv_slotinfo_list->slotinfo[gone.rec.l_tls_modid].gen = ++_dl_tls_generation;
  // Its slot gets generation 3, so the lookup below carries the DTV from 1 past the emptied slot's
  // 2, and that is when the old block is released. It takes index 3; index 2 is not reused.
  Module &next = add_later(8, 8, {2});
  dl_tls_index in = {next.rec.l_tls_modid, 0};
  EXPECT_EQ(*static_cast<unsigned char *>(__tls_get_addr(&in)), 2);
  dl_dtv_entry *dtv = dtv_of(tcb);
  EXPECT_TRUE(freed.count(block));
  EXPECT_EQ(dtv[gone.rec.l_tls_modid].pointer, DL_TLS_UNALLOCATED);
  EXPECT_EQ(dtv[0].counter, 3u);
  // A request for an older slot than the DTV's generation changes nothing.
  EXPECT_EQ(_dl_update_slotinfo(1), nullptr);
}

TEST_F(LdsoTls, TlsGetAddrOutOfMemoryStops) {
  add(8, 8);
  void *tcb = init_tls();
  _dl_allocate_tls_init(tcb);
  add_later(8, 8);
  // Set only after the set-up, so the failure falls on the block that the first access allocates.
  fail_memaligns = 1;
  dl_tls_index ti = {2, 0};
  EXPECT_THROW(__tls_get_addr(&ti), Dl_halted);
  EXPECT_EQ(fake_sys.output(2), "allocate_and_init:703: Out of memory!!!\n");
}

TEST_F(LdsoTls, DtvGrowsForModulesBeyondItsRoom) {
  Module &first = add(8, 8, {7});
  void *tcb = init_tls();
  _dl_allocate_tls_init(tcb);
  dl_dtv_entry *initial = dtv_of(tcb);
  ASSERT_EQ(initial[-1].counter, 15u);
  // The highest index becomes 21, past the 15 entries there is room for.
  for (int i = 0; i < 20; ++i) add_later(8, 8, {static_cast<unsigned char>(i)});
  dl_tls_index ti = {21, 0};
  auto *p = static_cast<unsigned char *>(__tls_get_addr(&ti));
  EXPECT_EQ(*p, 19);
  dl_dtv_entry *dtv = dtv_of(tcb);
  EXPECT_NE(dtv, initial);
  EXPECT_EQ(dtv[-1].counter, 21u + 14u);
  EXPECT_TRUE(freed.empty());  // the initial DTV is copied, not given back
  EXPECT_EQ(dtv[1].pointer, static_cast<char *>(tcb) + first.rec.l_tls_offset);
  EXPECT_EQ(dtv[1].is_static, 1);
  // Only the module asked for gets a block; the others wait for their own first access.
  for (size_t i = 2; i <= 21; ++i) EXPECT_TRUE(i == 21 || dtv[i].pointer == DL_TLS_UNALLOCATED) << i;
  EXPECT_EQ(dtv[0].counter, 20u);
  // Once the pointer below is redirected nothing else refers to the original block, so it is freed
  // here.
  std::free(initial - 1);
  _dl_initial_dtv = dtv;  // so TearDown releases the copy
}

TEST_F(LdsoTls, DtvOfAnotherThreadIsReallocated) {
  add(8, 8);
  void *initial = init_tls();
  _dl_allocate_tls_init(initial);
  void *tcb = _dl_allocate_tls(nullptr);
  dl_dtv_entry *old = dtv_of(tcb);
  for (int i = 0; i < 16; ++i) add_later(8, 8);
  // __tls_get_addr works on the current thread pointer, so the test takes on the new thread's for
  // a while.
  _dl_tls_set_thread_pointer(tcb);
  dl_tls_index ti = {17, 0};
  __tls_get_addr(&ti);
  dl_dtv_entry *dtv = dtv_of(tcb);
  EXPECT_EQ(dtv[-1].counter, 17u + 14u);
  EXPECT_NE(dtv, nullptr);
  (void)old;
  _dl_deallocate_tls(tcb, 1);
  // Must be put back, since TearDown frees the storage behind the current pointer and the other
  // thread's is already gone.
  _dl_tls_set_thread_pointer(initial);
}

TEST_F(LdsoTls, SlotinfoChunks) {
  add(8, 8);
  init_tls();  // first chunk: 1 + 63 entries
  ASSERT_EQ(_dl_tls_dtv_slotinfo_list->len, 64u);
  dl_module extra{};
  extra.l_tls_modid = 64;  // first entry of a new chunk
  _dl_add_to_slotinfo(&extra);
  dl_slotinfo_list *second = _dl_tls_dtv_slotinfo_list->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->len, 62u);
  EXPECT_EQ(second->slotinfo[0].map, &extra);
  EXPECT_EQ(second->slotinfo[0].gen, 1u);
  dl_module far{};
  // 131 would be entry 5 of a third chunk, as the second covers 64 to 125. A chunk may be opened
  // only at its entry 0.
  far.l_tls_modid = 64 + 62 + 5;  // not the start of the next chunk
  EXPECT_THROW(_dl_add_to_slotinfo(&far), Dl_halted);
  EXPECT_EQ(fake_sys.output(2), "_dl_add_to_slotinfo:945: assert(idx == 0)\n");
}

TEST_F(LdsoTls, StaticInfoAndSetup) {
  // No module was added, yet one index is set aside, giving 1 + 63 slots. The static area is that
  // of a program without TLS: 16 + 1664 = 1680.
  ASSERT_EQ(_dl_tls_setup(), 0);
  EXPECT_EQ(_dl_tls_max_dtv_idx, 1u);
  EXPECT_EQ(_dl_tls_dtv_slotinfo_list->len, 64u);
  size_t size = 0, align = 0;
  _dl_get_tls_static_info(&size, &align);
  EXPECT_EQ(size, 1680u);
  EXPECT_EQ(align, 16u);
}

TEST_F(LdsoTls, SurplusPlacement) {
  add(8, 8);
  void *tcb = init_tls();
  _dl_allocate_tls_init(tcb);
  Module &late = add_later(100, 16, {1, 2, 3});
  ASSERT_EQ(_dl_tls_static_used, 24u);
  EXPECT_EQ(_dl_try_allocate_static_tls(&late.rec), 0);
  // The 24 bytes in use round up to 32 for alignment 16, and 32 + 100 = 132.
  EXPECT_EQ(late.rec.l_tls_offset, 32);
  EXPECT_EQ(_dl_tls_static_used, 132u);
  EXPECT_EQ(late.rec.l_tls_needs_init, 1u);  // not relocated yet

  Module &reloc = add_later(16, 16, {0x5a});
  reloc.rec.state_flags = DL_STATE_RELOCATED;
  // 132 rounds up to 144. This module counts as relocated, so its image is copied and its DTV
  // entry filled at once.
  EXPECT_EQ(_dl_tls_static_offset(&reloc.rec), 144);
  dl_dtv_entry *dtv = dtv_of(tcb);
  EXPECT_EQ(dtv[reloc.rec.l_tls_modid].pointer, static_cast<char *>(tcb) + 144);
  EXPECT_EQ(dtv[reloc.rec.l_tls_modid].is_static, 1);
  EXPECT_EQ(static_cast<unsigned char *>(tcb)[144], 0x5a);
  EXPECT_EQ(dtv[0].counter, _dl_tls_generation);

  Module &aligned = add_later(8, 64);
  EXPECT_EQ(_dl_try_allocate_static_tls(&aligned.rec), -1);  // above the area's alignment
  Module &huge = add_later(2000, 8);
  // Placement has reached 144 + 16 = 160 of 1696 bytes, so 2000 more cannot fit, and the failed
  // try leaves the offset at 0.
  EXPECT_EQ(_dl_try_allocate_static_tls(&huge.rec), -1);
  EXPECT_EQ(huge.rec.l_tls_offset, 0);
  EXPECT_THROW(_dl_tls_static_offset(&huge.rec), Dl_halted);
  EXPECT_EQ(fake_sys.output(2), "cannot allocate memory in static TLS block");
}

TEST_F(LdsoTls, DynamicDescriptorRecords) {
  add(8, 8);
  void *tcb = init_tls();
  _dl_allocate_tls_init(tcb);
  Module &late = add_later(64, 8);
  auto *r1 = static_cast<dl_tlsdesc_dynamic *>(_dl_make_tlsdesc_dynamic(&late.rec, 16));
  ASSERT_NE(r1, nullptr);
  EXPECT_EQ(r1->tlsinfo_module, 2u);
  EXPECT_EQ(r1->tlsinfo_offset, 16u);
  EXPECT_EQ(r1->gen_count, 1u);  // the module's slot generation
  // Records are shared by offset, so asking again allocates nothing new.
  EXPECT_EQ(_dl_make_tlsdesc_dynamic(&late.rec, 16), r1);
  auto *t = static_cast<dl_tlsdesc_table *>(late.rec.l_tls_desc_table);
  EXPECT_EQ(t->size, 3u);
  EXPECT_EQ(t->count, 1u);

  // Growth: before an insertion with 3 * size <= 4 * count.
  struct Step {
    size_t inserted, size;
  };
  // With size 3 and 3 records, 9 <= 12, so the fourth insertion grows the table to 7. Size 7 lasts
  // until 6 records (21 <= 24) and 13 until 10 (39 <= 40). The last step passes over the growth at
  // the 25th insertion, where 93 <= 96.
  const Step steps[] = {{2, 3}, {3, 3}, {4, 7}, {6, 7}, {7, 13}, {10, 13}, {11, 31}, {40, 61}};
  std::vector<dl_tlsdesc_dynamic *> recs = {r1};
  size_t next = 1;
  for (auto &s : steps) {
    while (next < s.inserted) {
      // Offsets that collide modulo small sizes, and one that is negative as 32 bits.
      size_t off = next == 5 ? 0xfffffff0u : 16 + next * 21;
      recs.push_back(static_cast<dl_tlsdesc_dynamic *>(_dl_make_tlsdesc_dynamic(&late.rec, off)));
      ++next;
    }
    EXPECT_EQ(t->count, s.inserted) << s.inserted;
    EXPECT_EQ(t->size, s.size) << s.inserted;
  }
  // Growing rebuilds only the table. Records must keep their addresses, because resolved
  // descriptors point at them.
  for (size_t i = 0; i < recs.size(); ++i) {
    size_t off = i == 0 ? 16 : i == 5 ? 0xfffffff0u : 16 + i * 21;
    EXPECT_EQ(_dl_make_tlsdesc_dynamic(&late.rec, off), recs[i]) << i;
    EXPECT_EQ(recs[i]->tlsinfo_offset, off);
  }

  // A module whose slot does not name it gets the next generation.
  dl_module stray{};
  stray.l_tls_modid = 9;
  auto *rs = static_cast<dl_tlsdesc_dynamic *>(_dl_make_tlsdesc_dynamic(&stray, 0));
  EXPECT_EQ(rs->gen_count, _dl_tls_generation + 1);
  auto *st = static_cast<dl_tlsdesc_table *>(stray.l_tls_desc_table);
  // stray is not in modules, so TearDown would not free its table.
  std::free(rs);
  std::free(st->entries);
  std::free(st);
}

// Lazy resolution with stand-in entry functions: a module with a symbol table, the
// descriptor pointing at the module's trampoline.
struct Lazy_fixture {
  dl_elf64_sym syms[4] = {};
  // The names start at offsets 1, 7 and 18, the values used in the symbols below.
  char strtab[32] = "\0local\0weak_undef\0strong_undef";
  dl_elf64_rela rela{};
  dl_tlsdesc td{};
  // Only the addresses matter: they serve as distinct entry values and are compared, not called.
  int hold, ret, undefweak, dynamic;
  dl_tlsdesc_entries entries = {&hold, &ret, &undefweak, &dynamic};

  void setup(dl_module &m, unsigned sym, int64_t addend) {
    // Section index 5 makes the first symbol defined, at offset 24 of its block. Index 0 leaves
    // the other two undefined, and their binding decides whether that is tolerated.
    syms[1] = {1, (DL_STB_LOCAL << 4) | DL_STT_TLS, 0, 5, 24, 8};
    syms[2] = {7, (DL_STB_WEAK << 4) | DL_STT_TLS, 0, 0, 0, 0};
    syms[3] = {18, (DL_STB_GLOBAL << 4) | DL_STT_TLS, 0, 0, 0, 0};
    m.dynamic_info[DL_DT_SYMTAB] = addr(syms);
    m.dynamic_info[DL_DT_STRTAB] = addr(strtab);
    m.dynamic_info[DL_DT_STRSZ] = sizeof strtab;
    m.load_base = 0x10000;
    m.dynamic_info[DL_DI_TLSDESC_PLT] = 0x500;
    rela = {0x2000, (uint64_t(sym) << 32) | DL_R_AARCH64_TLSDESC, addend};
    // 0x10000 + 0x500, the trampoline's address, marks the descriptor as unresolved, and arg then
    // points at its relocation. Calling setup again brings a resolved descriptor back to this
    // state.
    td.entry = reinterpret_cast<uintptr_t (*)(dl_tlsdesc *)>(0x10500);
    td.arg = &rela;
  }
};

TEST_F(LdsoTls, LazyDescriptorResolution) {
  Module &a = add(64, 8);
  void *tcb = init_tls();
  _dl_allocate_tls_init(tcb);
  Lazy_fixture f;

  // A local symbol of a module with a static block: static entry, offset from the TP.
  f.setup(a.rec, 1, 4);
  _dl_tlsdesc_resolve(&f.td, &a.rec, &f.entries);
  EXPECT_EQ(reinterpret_cast<void *>(f.td.entry), &f.ret);
  // Block offset, symbol value and addend: 16 + 24 + 4 = 44.
  EXPECT_EQ(addr(f.td.arg), static_cast<uintptr_t>(a.rec.l_tls_offset) + 24 + 4);

  // Already resolved: nothing changes.
  f.td.arg = nullptr;
  _dl_tlsdesc_resolve(&f.td, &a.rec, &f.entries);
  EXPECT_EQ(f.td.arg, nullptr);

  // An undefined weak reference: the addend, undefined-weak entry.
  f.setup(a.rec, 2, 77);
  _dl_tlsdesc_resolve(&f.td, &a.rec, &f.entries);
  EXPECT_EQ(reinterpret_cast<void *>(f.td.entry), &f.undefweak);
  EXPECT_EQ(addr(f.td.arg), 77u);

  // An undefined strong reference stops the loader.
  f.setup(a.rec, 3, 0);
  _dl_progname = "greeter";
  EXPECT_THROW(_dl_tlsdesc_resolve(&f.td, &a.rec, &f.entries), Dl_halted);
  EXPECT_EQ(fake_sys.output(2), "greeter: can't resolve symbol 'strong_undef'\n");
  // The hold entry goes in before the symbol is looked up, and the halt leaves it there.
  EXPECT_EQ(reinterpret_cast<void *>(f.td.entry), &f.hold);
}

// Lock hooks as the thread library installs them; one of them can play the other thread
// that finishes the resolution while this one waits for the lock.
int locks, unlocks;
dl_tlsdesc *resolve_meanwhile;
void *resolved_entry;
int count_lock(void *) {
  ++locks;
  if (resolve_meanwhile) {
    resolve_meanwhile->entry = reinterpret_cast<uintptr_t (*)(dl_tlsdesc *)>(resolved_entry);
    // Cleared so that later lock calls, nested ones included, only count.
    resolve_meanwhile = nullptr;
  }
  return 0;
}
int count_unlock(void *) {
  ++unlocks;
  return 0;
}

TEST_F(LdsoTls, LazyResolutionLocking) {
  Module &a = add(64, 8);
  void *tcb = init_tls();
  _dl_allocate_tls_init(tcb);
  _dl_rtld_lock_recursive = count_lock;
  _dl_rtld_unlock_recursive = count_unlock;
  locks = unlocks = 0;
  Lazy_fixture f;

  // Another thread resolves it while this one waits for the lock: nothing is changed.
  f.setup(a.rec, 1, 0);
  resolve_meanwhile = &f.td;
  resolved_entry = &f.ret;
  _dl_tlsdesc_resolve(&f.td, &a.rec, &f.entries);
  // An own resolution would have put an offset here. The entry is looked at again under the lock,
  // and as it is no longer the trampoline, arg is left alone.
  EXPECT_EQ(f.td.arg, &f.rela);
  EXPECT_EQ(locks, 1);
  EXPECT_EQ(unlocks, 1);

  // A dynamic record is made under the same, recursive, lock.
  Module &big = add_later(4096, 8);
  f.setup(big.rec, 1, 0);
  _dl_tlsdesc_resolve(&f.td, &big.rec, &f.entries);
  EXPECT_EQ(reinterpret_cast<void *>(f.td.entry), &f.dynamic);
  // One call from above plus two here, the resolver's and the nested one for the record.
  EXPECT_EQ(locks, 3);
  EXPECT_EQ(unlocks, 3);
  // reset_tls does not touch these hooks, so they are cleared here to keep the counters out of
  // other tests.
  _dl_rtld_lock_recursive = nullptr;
  _dl_rtld_unlock_recursive = nullptr;
}

TEST_F(LdsoTls, LazyDescriptorOfALaterModule) {
  add(8, 8);
  void *tcb = init_tls();
  _dl_allocate_tls_init(tcb);
  Lazy_fixture f;

  // Fits the surplus: placed there and resolved static.
  Module &fits = add_later(64, 8);
  fits.rec.state_flags = DL_STATE_RELOCATED;
  f.setup(fits.rec, 1, 0);
  _dl_tlsdesc_resolve(&f.td, &fits.rec, &f.entries);
  EXPECT_EQ(reinterpret_cast<void *>(f.td.entry), &f.ret);
  // The block lands right after the 24 bytes in use, and the symbol's value adds 24.
  EXPECT_EQ(addr(f.td.arg), 24u + 24u);

  // Too large for the surplus: a dynamic record.
  Module &big = add_later(4096, 8);
  f.setup(big.rec, 1, 8);
  _dl_tlsdesc_resolve(&f.td, &big.rec, &f.entries);
  EXPECT_EQ(reinterpret_cast<void *>(f.td.entry), &f.dynamic);
  auto *r = static_cast<dl_tlsdesc_dynamic *>(f.td.arg);
  EXPECT_EQ(r->tlsinfo_module, big.rec.l_tls_modid);
  // Symbol value 24 plus addend 8; the generation is 2 because this is the second later module.
  EXPECT_EQ(r->tlsinfo_offset, 32u);
  EXPECT_EQ(r->gen_count, 2u);
  EXPECT_EQ(_dl_make_tlsdesc_dynamic(&big.rec, 32), r);
}

}  // namespace
