// The memory-mapping manager against the platform's region manager, memory allocator and
// dataspaces. One case per run (argv[1]):
//   anon     anonymous mappings: pool carving, dedicated dataspaces, pool turnover
//   reserve  reservations, MAP_FIXED and munmap
//   file     shared and private file mappings (descriptors 3..6, see Files)
//   mremap   shrinking, growing in place, moving
//   mprotect mprotect, msync, madvise
//   assert   a region manager ("fakerm") that answers attach with address 0
//   bench N  N rounds of an 8 KiB anonymous mmap and its munmap, after one warm-up round
// Before each step the program prints "== <step>[ sel=0x<selector>]"; the results follow as
// "<step> <name>=<value> ..." lines. A private allocator counts the capability references.
#include "rt/vqrt.h"

#include <orvel/cap_alloc.hpp>
#include <orvel/dataspace.hpp>
#include <orvel/mem_alloc.hpp>
#include <orvel/namespace.hpp>
#include <orvel/rm.hpp>
#include <vq/orvel_vfs/file.h>
#include <vq/orvel_vfs/mmap.h>
#include <vq/sys/kobj.h>

// The VFS core deletes files whose last reference goes; every file here is static.
void operator delete(void*) noexcept {}
void operator delete(void*, unsigned long) noexcept {}

namespace {

namespace M = Orvel::Vfs::Mmap;
using ul = unsigned long;

constexpr ul Pool_size = 0x10000000;
constexpr int RW = M::Prot_read | M::Prot_write;
constexpr int Anon = M::Map_private | M::Map_anonymous;

// Counts references per slot: alloc gives one, take adds one, release drops one and frees
// the slot at none. Slots freed by release are remembered, to tell when a dataspace went.
class Counting final : public Orvel::Cap_allocator {
public:
  static constexpr unsigned Slots = 256;

  void init(ul first_slot) { bias_ = first_slot; }

  Vq::Cap<void> alloc() noexcept override {
    for (unsigned i = 0; i < Slots; ++i)
      if (!refs_[i]) {
        refs_[i] = 1;
        released_[i] = false;
        return Vq::Cap<void>((bias_ + i) << VQ_CAP_SHIFT);
      }
    return Vq::Cap<void>();
  }
  void take(Vq::Cap<void> c) noexcept override {
    if (int* r = at(c))
      ++*r;
  }
  void free(Vq::Cap<void> c, vq_cap_idx_t task, unsigned flags) noexcept override {
    if (int* r = at(c)) {
      *r = 0;
      unmap(c, task, flags);
    }
  }
  bool release(Vq::Cap<void> c, vq_cap_idx_t task, unsigned flags) noexcept override {
    int* r = at(c);
    if (!r || !*r || --*r)
      return false;
    released_[c.slot() - bias_] = true;
    unmap(c, task, flags);
    return true;
  }

  int refs(vq_cap_idx_t c) {
    int* r = at(Vq::Cap<void>(c));
    return r ? *r : -1;
  }
  bool released(vq_cap_idx_t c) {
    Vq::Cap<void> s(c);
    return at(s) && released_[s.slot() - bias_];
  }

private:
  int* at(Vq::Cap<void> c) {
    if (!c.is_valid() || c.slot() < bias_ || c.slot() >= bias_ + Slots)
      return nullptr;
    return &refs_[c.slot() - bias_];
  }
  static void unmap(Vq::Cap<void> c, vq_cap_idx_t task, unsigned flags) {
    if (!(task & VQ_CAP_INVALID_BIT))
      vq_task_unmap(task, c.fpage(), flags, vq_utcb_wrap());
  }

  ul bias_ = 0;
  int refs_[Slots] = {};
  bool released_[Slots] = {};
};

Counting counting;

// A file that only has a dataspace: what mmap needs of a file.
class Ds_only_file final : public Orvel::Vfs::Be_file {
public:
  vq_cap_idx_t ds = VQ_INVALID_CAP;
  vq_cap_idx_t backing_ds() const override { return ds; }
  static void operator delete(void*) noexcept {}
};

// The descriptor table of the cases; each file keeps one count for the table.
//   3  rom file "mmap5000" (5000 bytes, byte i = pattern(i))
//   4  a writable 5000-byte dataspace of the memory allocator with the same bytes
//   5  a file without a dataspace
//   6  the fake dataspace "fakeds" (8192 bytes, copies from it are refused)
Ds_only_file files[7];
bool open_fd[7];

cxx::Ref_ptr<Orvel::Vfs::File> file_at(void*, int fd) {
  if (unsigned(fd) >= 7 || !open_fd[fd])
    return nullptr;
  return cxx::Ref_ptr<Orvel::Vfs::File>(&files[fd]);
}

unsigned char eager = 1;
M::Pool pool;
M::Context ctx{&eager, &pool, nullptr, file_at, nullptr};

unsigned char pattern(ul i) { return (unsigned char)(i * 7 + 3); }

void step(char const* name, vq_cap_idx_t sel = VQ_INVALID_CAP) {
  if (sel & VQ_CAP_INVALID_BIT)
    vqrt_printf("== %s\n", name);
  else
    vqrt_printf("== %s sel=0x%lx\n", name, sel);
}

int mm(void* addr, ul len, int prot, int flags, void** out, int fd = -1, long page_offset = 0) {
  *out = nullptr;
  return M::mmap2(ctx, addr, len, prot, flags, fd, page_offset, out);
}

void* ptr(ul a) { return reinterpret_cast<void*>(a); }
ul addr(void* p) { return reinterpret_cast<ul>(p); }

// Words of a mapping, filled with a seed-dependent sequence and checked against it.
void fill(ul a, ul len, ul seed) {
  volatile ul* w = reinterpret_cast<ul*>(a);
  for (ul i = 0; i < len / 8; i += 64)
    w[i] = seed + i;
}
bool holds(ul a, ul len, ul seed) {
  volatile ul* w = reinterpret_cast<ul*>(a);
  for (ul i = 0; i < len / 8; i += 64)
    if (w[i] != seed + i)
      return false;
  return true;
}
bool zero(ul a, ul len) {
  volatile ul* w = reinterpret_cast<ul*>(a);
  for (ul i = 0; i < len / 8; i += 64)
    if (w[i])
      return false;
  return true;
}
bool bytes_match(ul a, ul from, ul n) {
  volatile unsigned char* b = reinterpret_cast<unsigned char*>(a);
  for (ul i = 0; i < n; ++i)
    if (b[i] != pattern(from + i))
      return false;
  return true;
}
bool bytes_zero(ul a, ul n) {
  volatile unsigned char* b = reinterpret_cast<unsigned char*>(a);
  for (ul i = 0; i < n; ++i)
    if (b[i])
      return false;
  return true;
}

Orvel::Rm rm() { return Orvel::Rm(Vq::Cap<Orvel::Rm>(vqrt_env->rm)); }

// Something at a: the region manager's find over one page.
bool mapped(ul a) {
  ul s = a, size = 1, off = 0;
  unsigned flags = 0;
  Vq::Cap<Orvel::Dataspace> ds;
  return rm().find(&s, &size, &off, &flags, &ds) >= 0 && !(flags & Orvel::Rm::F::Reserved);
}
// The first area at or above a starts at a.
bool area_at(ul a) {
  Orvel::Rm::Range const* r = nullptr;
  return rm().get_areas(a, &r) > 0 && r[0].start == a;
}

// Ends a step: what the program asks afterwards to check its results is not part of it.
void checks() { vqrt_print("== checks\n"); }

// ------------------------------------------------------------------ anon

int case_anon() {
  void* p = nullptr;
  step("one_page");
  int r = mm(nullptr, 1, RW, Anon, &p);
  checks();
  ul one = addr(p);
  fill(one, 4096, 0x1000);
  vqrt_printf("one_page r=%d at=%lx aligned=%d refs=%d used=%lx data=%d\n", r, one, !(one & 0xfff),
              counting.refs(pool.cap), pool.used, holds(one, 4096, 0x1000));

  void *a = nullptr, *b = nullptr;
  step("two_8k", pool.cap);
  int ra = mm(nullptr, 0x2000, RW, Anon, &a);
  int rb = mm(nullptr, 0x2000, RW, Anon, &b);
  checks();
  fill(addr(a), 0x2000, 0xa000);
  fill(addr(b), 0x2000, 0xb000);
  vqrt_printf("two_8k r=%d,%d refs=%d used=%lx data=%d,%d\n", ra, rb, counting.refs(pool.cap), pool.used,
              holds(addr(a), 0x2000, 0xa000), holds(addr(b), 0x2000, 0xb000));

  step("munmap_8k", pool.cap);
  r = M::munmap(ctx, a, 0x2000);
  checks();
  vqrt_printf("munmap_8k r=%d at=%lx refs=%d mapped=%d other=%d\n", r, addr(a), counting.refs(pool.cap),
              mapped(addr(a)), holds(addr(b), 0x2000, 0xb000));

  // Freed pool space is not handed out again.
  step("after_munmap", pool.cap);
  r = mm(nullptr, 0x2000, RW, Anon, &a);
  checks();
  vqrt_printf("after_munmap r=%d used=%lx zero=%d\n", r, pool.used, zero(addr(a), 0x2000));

  step("big");
  void* big = nullptr;
  r = mm(nullptr, 0x2000000, RW, Anon, &big);
  checks();
  ul g = addr(big);
  fill(g, 0x1000, 0xbb00);
  fill(g + 0x2000000 - 0x1000, 0x1000, 0xbe00);
  ul s = g, size = 1, off = 0;
  unsigned flags = 0;
  Vq::Cap<Orvel::Dataspace> big_ds;
  rm().find(&s, &size, &off, &flags, &big_ds);
  vqrt_printf("big r=%d used=%lx data=%d,%d refs=%d\n", r, pool.used, holds(g, 0x1000, 0xbb00),
              holds(g + 0x2000000 - 0x1000, 0x1000, 0xbe00), counting.refs(big_ds.cap()));

  step("big_munmap");
  r = M::munmap(ctx, big, 0x2000000);
  checks();
  vqrt_printf("big_munmap r=%d at=%lx released=%d\n", r, g, counting.released(big_ds.cap()));

  step("just_below_dedicated", pool.cap);
  void* nb = nullptr;
  ul before = pool.used;
  r = mm(nullptr, 0x2000000 - 0x1000, RW, Anon, &nb);
  checks();
  vqrt_printf("just_below_dedicated r=%d grew=%lx\n", r, pool.used - before);

  // The pool is replaced when the request does not fit below its end; the old one lives on
  // while mappings count it.
  pool.used = Pool_size - 0x3000;
  void* last = nullptr;
  step("fits_below_end", pool.cap);
  r = mm(nullptr, 0x2000, RW, Anon, &last);
  checks();
  vqrt_printf("fits_below_end r=%d used=%lx\n", r, pool.used);
  vq_cap_idx_t old_pool = pool.cap;
  int old_refs = counting.refs(old_pool);

  step("turnover", pool.cap);
  void* fresh = nullptr;
  r = mm(nullptr, 0x1000, RW, Anon, &fresh);
  checks();
  fill(addr(last), 0x2000, 0x1a57);
  fill(addr(fresh), 0x1000, 0xf7e5);
  vqrt_printf("turnover r=%d new=%d used=%lx refs=%d old_refs=%d/%d data=%d,%d\n", r, pool.cap != old_pool,
              pool.used, counting.refs(pool.cap), counting.refs(old_pool), old_refs,
              holds(addr(last), 0x2000, 0x1a57), holds(addr(fresh), 0x1000, 0xf7e5));

  int u = 0;
  u |= M::munmap(ctx, ptr(one), 0x1000);
  u |= M::munmap(ctx, b, 0x2000);
  u |= M::munmap(ctx, a, 0x2000);
  u |= M::munmap(ctx, nb, 0x2000000 - 0x1000);
  int before_last = counting.refs(old_pool);
  step("old_pool_goes", old_pool);
  u |= M::munmap(ctx, last, 0x2000);
  checks();
  vqrt_printf("old_pool_goes r=%d refs=%d,%d released=%d current_refs=%d\n", u, before_last,
              counting.refs(old_pool), counting.released(old_pool), counting.refs(pool.cap));
  return 0;
}

// ------------------------------------------------------------------ reserve, fixed, munmap

int case_reserve() {
  void* p = nullptr;
  step("prot_none");
  int r = mm(ptr(0x40000000), 0x3000, 0, Anon, &p);
  checks();
  ul res = addr(p);
  vqrt_printf("prot_none r=%d at=%lx area=%d mapped=%d\n", r, res, area_at(res), mapped(res));

  step("munmap_area");
  r = M::munmap(ctx, p, 0x3000);
  checks();
  vqrt_printf("munmap_area r=%d area=%d\n", r, area_at(res));

  step("munmap_area_again");
  r = M::munmap(ctx, p, 0x3000);
  checks();
  vqrt_printf("munmap_area_again r=%d\n", r);

  step("reserve_flag");
  r = mm(nullptr, 0x2000, RW, Anon | M::Map_reserve_only, &p);
  checks();
  ul rf = addr(p);
  vqrt_printf("reserve_flag r=%d area=%d mapped=%d\n", r, area_at(rf), mapped(rf));

  step("munmap_inexact");
  int r1 = M::munmap(ctx, p, 0x1000);
  checks();
  int r2 = M::munmap(ctx, p, 0x2000);
  vqrt_printf("munmap_inexact r=%d,%d area=%d\n", r1, r2, area_at(rf));

  step("munmap_nothing");
  r = M::munmap(ctx, ptr(0x700000000), 0x1000);
  checks();
  vqrt_printf("munmap_nothing r=%d\n", r);

  step("munmap_misaligned");
  r = M::munmap(ctx, ptr(0x700000001), 0x1000);
  checks();
  vqrt_printf("munmap_misaligned r=%d\n", r);

  step("fixed_misaligned");
  r = mm(ptr(0x500000800), 0x1000, RW, Anon | M::Map_fixed, &p);
  int r0 = mm(ptr(0x500000800), 0x1000, 0, Anon | M::Map_fixed, &p);
  checks();
  vqrt_printf("fixed_misaligned r=%d,%d\n", r, r0);

  // Without MAP_FIXED the address may lie inside a page; the mapping covers it from the
  // page's start.
  step("hint_inside_page");
  r = mm(ptr(0x600000800), 0x1000, RW, Anon, &p);
  checks();
  vqrt_printf("hint_inside_page r=%d at=%lx\n", r, addr(p));
  M::munmap(ctx, p, 0x2000);

  void* base = nullptr;
  mm(nullptr, 0x3000, RW, Anon, &base);
  ul a = addr(base);
  fill(a, 0x3000, 0x5eed);
  int refs0 = counting.refs(pool.cap);
  step("fixed_over", pool.cap);
  r = mm(ptr(a + 0x1000), 0x1000, RW, Anon | M::Map_fixed, &p);
  checks();
  vqrt_printf("fixed_over r=%d base=%lx at=%d refs=+%d kept=%d,%d fresh=%d area=%d\n", r, a, addr(p) == a + 0x1000,
              counting.refs(pool.cap) - refs0, holds(a, 0x1000, 0x5eed), holds(a + 0x2000, 0x1000, 0x5eed + 0x400),
              zero(a + 0x1000, 0x1000), area_at(a + 0x1000));

  void* area = nullptr;
  mm(nullptr, 0x4000, 0, Anon, &area);
  ul ar = addr(area);
  step("fixed_in_reservation", pool.cap);
  r = mm(area, 0x2000, RW, Anon | M::Map_fixed, &p);
  checks();
  fill(ar, 0x2000, 0x77);
  vqrt_printf("fixed_in_reservation r=%d base=%lx at=%d data=%d area=%d\n", r, ar, addr(p) == ar,
              holds(ar, 0x2000, 0x77), area_at(ar));

  int refs1 = counting.refs(pool.cap);
  step("munmap_reservation_with_mapping", pool.cap);
  r = M::munmap(ctx, area, 0x4000);
  checks();
  vqrt_printf("munmap_reservation_with_mapping r=%d refs=-%d area=%d mapped=%d\n", r,
              refs1 - counting.refs(pool.cap), area_at(ar), mapped(ar));
  return 0;
}

// ------------------------------------------------------------------ file

long setup_files() {
  Orvel::Namespace romns(Vq::Cap<Orvel::Namespace>(vqrt_named_cap("rom")));
  Vq::Cap<void> rom_slot = counting.alloc();
  long r = romns.query_no_sleep("mmap5000", 8, rom_slot);
  if (r < 0)
    return r;
  files[3].ds = rom_slot.cap();

  Vq::Cap<Orvel::Dataspace> mem = Vq::cap_cast<Orvel::Dataspace>(counting.alloc());
  r = Orvel::Mem_alloc(Vq::Cap<Orvel::Mem_alloc>(vqrt_env->mem_alloc)).alloc(5000, mem);
  if (r < 0)
    return r;
  files[4].ds = mem.cap();
  files[6].ds = vqrt_named_cap("fakeds");
  for (int fd = 3; fd <= 6; ++fd) {
    files[fd].add_ref();
    open_fd[fd] = true;
  }
  return 0;
}

int case_file() {
  long s = setup_files();
  if (s < 0) {
    vqrt_printf("setup %ld\n", s);
    return 1;
  }
  // The writable file's bytes through a mapping of its own, for the snapshot checks.
  unsigned long v = 0;
  rm().attach(&v, 0x2000, Orvel::Rm::F::Search_addr | Orvel::Rm::F::RW,
              Vq::Ipc::Cap<Orvel::Dataspace>(Vq::Cap<Orvel::Dataspace>(files[4].ds)), 0, 12);
  volatile unsigned char* fb = reinterpret_cast<unsigned char*>(v);
  for (ul i = 0; i < 5000; ++i)
    fb[i] = pattern(i);

  void* p = nullptr;
  step("shared", files[3].ds);
  int r = mm(nullptr, 0x2000, M::Prot_read, M::Map_shared, &p, 3, 0);
  checks();
  ul sh = addr(p);
  vqrt_printf("shared r=%d refs=%d file_refs=%d bytes=%d tail_zero=%d\n", r, counting.refs(files[3].ds),
              files[3].ref_cnt(), r == 0 && bytes_match(sh, 0, 5000), r == 0 && bytes_zero(sh + 5000, 8192 - 5000));

  step("shared_munmap", files[3].ds);
  r = M::munmap(ctx, p, 0x2000);
  checks();
  vqrt_printf("shared_munmap r=%d refs=%d\n", r, counting.refs(files[3].ds));

  // Length and page offset against the file's size rounded up to a page (8192).
  struct Row {
    char const* name;
    ul len;
    long page_offset;
    int flags;
  } const rows[] = {
      {"shared_len_8192", 0x2000, 0, M::Map_shared},
      {"shared_offset_1", 0x2000, 1, M::Map_shared},
      {"shared_offset_1_len_4096", 0x1000, 1, M::Map_shared},
      {"shared_len_12288", 0x3000, 0, M::Map_shared},
      {"shared_offset_2", 0x1000, 2, M::Map_shared},
      {"shared_offset_negative", 0x1000, -1, M::Map_shared},
      {"private_len_8192", 0x2000, 0, M::Map_private},
      {"private_offset_1", 0x2000, 1, M::Map_private},
      {"private_offset_1_len_4096", 0x1000, 1, M::Map_private},
  };
  for (Row const& row : rows) {
    ul used = pool.used;
    step(row.name, pool.cap);
    r = mm(nullptr, row.len, M::Prot_read, row.flags, &p, 3, row.page_offset);
    checks();
    bool bytes = r == 0 && bytes_match(addr(p), ul(row.page_offset) * 4096,
                                       row.page_offset == 0 ? 5000 : 5000 - 4096);
    vqrt_printf("%s r=%d bytes=%d carved=%lx file_refs=%d\n", row.name, r, bytes, pool.used - used,
                files[3].ref_cnt());
    if (r == 0)
      M::munmap(ctx, p, row.len);
  }

  // Descriptors outside the table or free, and a file without a dataspace.
  struct Fd_row {
    char const* name;
    int fd;
    int flags;
  } const fds[] = {
      {"fd_negative", -1, M::Map_shared},   {"fd_50", 50, M::Map_shared},     {"fd_free", 7, M::Map_private},
      {"fd_free_shared", 2, M::Map_shared}, {"fd_no_ds", 5, M::Map_shared},   {"fd_no_ds_private", 5, M::Map_private},
  };
  for (Fd_row const& row : fds) {
    ul used = pool.used;
    step(row.name, pool.cap);
    r = mm(nullptr, 0x1000, M::Prot_read, row.flags, &p, row.fd, 0);
    checks();
    vqrt_printf("%s r=%d carved=%lx\n", row.name, r, pool.used - used);
  }

  // A private mapping is a copy: neither side sees the other's later writes.
  step("private_snapshot", pool.cap);
  r = mm(nullptr, 0x2000, RW, M::Map_private, &p, 4, 0);
  checks();
  ul pv = addr(p);
  bool same = r == 0 && bytes_match(pv, 0, 5000);
  volatile unsigned char* pb = reinterpret_cast<unsigned char*>(pv);
  pb[0] = 0xee;
  fb[1] = 0xdd;
  vqrt_printf("private_snapshot r=%d copied=%d file_kept=%d copy_kept=%d file_refs=%d ds_refs=%d\n", r, same,
              fb[0] == pattern(0), pb[1] == pattern(1), files[4].ref_cnt(), counting.refs(files[4].ds));
  fb[1] = pattern(1);

  // The writable file shared: writes go to the file itself.
  step("shared_writable", files[4].ds);
  r = mm(nullptr, 0x1000, RW, M::Map_shared, &p, 4, 0);
  checks();
  volatile unsigned char* sb = reinterpret_cast<unsigned char*>(addr(p));
  sb[2] = 0xcc;
  vqrt_printf("shared_writable r=%d seen=%d refs=%d\n", r, fb[2] == 0xcc, counting.refs(files[4].ds));
  M::munmap(ctx, p, 0x1000);

  // The pool cannot copy from the fake's dataspace, and the region manager cannot attach it.
  ul used = pool.used;
  int refs = counting.refs(pool.cap);
  step("private_fallback", pool.cap);
  r = mm(nullptr, 0x2000, M::Prot_read, M::Map_private, &p, 6, 0);
  checks();
  vqrt_printf("private_fallback r=%d carved=%lx refs=%d/%d file_refs=%d\n", r, pool.used - used,
              counting.refs(pool.cap), refs, files[6].ref_cnt());
  return 0;
}

// ------------------------------------------------------------------ mremap

// A free range of `len` bytes, found by reserving and freeing it.
ul free_range(ul len) {
  void* p = nullptr;
  mm(nullptr, len, 0, Anon, &p);
  rm().free_area(addr(p));
  return addr(p);
}

int case_mremap() {
  void* p = nullptr;
  void* n = nullptr;
  mm(nullptr, 0x4000, RW, Anon, &p);
  ul a = addr(p);
  fill(a, 0x4000, 0x5000);
  step("shrink");
  n = ptr(1);
  int r = M::mremap(ctx, p, 0x4000, 0x2000, 0, &n);
  checks();
  vqrt_printf("shrink r=%d base=%lx same=%d kept=%d tail=%d area=%d\n", r, a, n == p, holds(a, 0x2000, 0x5000),
              mapped(a + 0x2000), area_at(a));

  // The tail is unmapped already: nothing to remove is no failure.
  step("shrink_empty_tail");
  n = nullptr;
  r = M::mremap(ctx, p, 0x4000, 0x2000, 0, &n);
  checks();
  vqrt_printf("shrink_empty_tail r=%d same=%d kept=%d\n", r, n == p, holds(a, 0x2000, 0x5000));

  step("same_size");
  n = nullptr;
  r = M::mremap(ctx, p, 0x2000, 0x1800, 0, &n);
  checks();
  vqrt_printf("same_size r=%d same=%d\n", r, n == p);

  step("invalid");
  int r1 = M::mremap(ctx, p, 0x2000, 0x4000, M::Mremap_fixed, &n);
  int r2 = M::mremap(ctx, ptr(a + 1), 0x2000, 0x4000, M::Mremap_maymove, &n);
  checks();
  vqrt_printf("invalid r=%d,%d\n", r1, r2);

  // Behind the mapping lies free space: it grows where it is.
  ul g = free_range(0x6000);
  mm(ptr(g), 0x2000, RW, Anon | M::Map_fixed, &p);
  fill(g, 0x2000, 0x6000);
  int refs = counting.refs(pool.cap);
  step("grow_in_place", pool.cap);
  n = nullptr;
  r = M::mremap(ctx, p, 0x2000, 0x5000, 0, &n);
  checks();
  bool fresh = zero(g + 0x2000, 0x3000);
  fill(g + 0x2000, 0x3000, 0x6400);
  vqrt_printf("grow_in_place r=%d base=%lx same=%d kept=%d fresh=%d grown=%d refs=+%d areas=%d,%d\n", r, g, n == p,
              holds(g, 0x2000, 0x6000), fresh, holds(g + 0x2000, 0x3000, 0x6400), counting.refs(pool.cap) - refs,
              area_at(g), area_at(g + 0x2000));

  // A neighbour right behind: no growth in place.
  ul b = free_range(0x4000);
  void* first = nullptr;
  void* neighbour = nullptr;
  mm(ptr(b), 0x2000, RW, Anon | M::Map_fixed, &first);
  mm(ptr(b + 0x2000), 0x2000, RW, Anon | M::Map_fixed, &neighbour);
  fill(b, 0x2000, 0x7000);
  fill(b + 0x2000, 0x2000, 0x7800);
  refs = counting.refs(pool.cap);
  step("grow_blocked", pool.cap);
  n = nullptr;
  r = M::mremap(ctx, first, 0x2000, 0x4000, 0, &n);
  checks();
  vqrt_printf("grow_blocked r=%d base=%lx kept=%d,%d refs=+%d areas=%d,%d\n", r, b, holds(b, 0x2000, 0x7000),
              holds(b + 0x2000, 0x2000, 0x7800), counting.refs(pool.cap) - refs, area_at(b), area_at(b + 0x2000));

  step("grow_moves", pool.cap);
  n = nullptr;
  r = M::mremap(ctx, first, 0x2000, 0x4000, M::Mremap_maymove, &n);
  checks();
  ul m = addr(n);
  bool moved_fresh = r == 0 && zero(m + 0x2000, 0x2000);
  if (r == 0)
    fill(m + 0x2000, 0x2000, 0x7400);
  vqrt_printf("grow_moves r=%d base=%lx at=%lx kept=%d fresh=%d grown=%d old=%d neighbour=%d refs=+%d areas=%d,%d\n",
              r, b, m, r == 0 && holds(m, 0x2000, 0x7000), moved_fresh, r == 0 && holds(m + 0x2000, 0x2000, 0x7400),
              mapped(b), holds(b + 0x2000, 0x2000, 0x7800), counting.refs(pool.cap) - refs, area_at(b), area_at(m));

  // Three regions (one cut out of another) move as they are, to a target of the caller's.
  ul f = free_range(0x3000);
  void* big = nullptr;
  mm(ptr(f), 0x3000, RW, Anon | M::Map_fixed, &big);
  fill(f, 0x3000, 0x8000);
  void* mid = nullptr;
  mm(ptr(f + 0x1000), 0x1000, RW, Anon | M::Map_fixed, &mid);
  fill(f + 0x1000, 0x1000, 0x8800);
  ul t = free_range(0x5000);
  refs = counting.refs(pool.cap);
  step("fixed_target", pool.cap);
  n = ptr(t);
  r = M::mremap(ctx, big, 0x3000, 0x5000, M::Mremap_fixed | M::Mremap_maymove, &n);
  checks();
  vqrt_printf("fixed_target r=%d base=%lx target=%lx at=%d kept=%d,%d,%d fresh=%d old=%d refs=+%d areas=%d,%d\n", r,
              f, t, addr(n) == t, holds(t, 0x1000, 0x8000), holds(t + 0x1000, 0x1000, 0x8800),
              holds(t + 0x2000, 0x1000, 0x8000 + 0x400), zero(t + 0x3000, 0x2000),
              mapped(f) || mapped(f + 0x1000) || mapped(f + 0x2000), counting.refs(pool.cap) - refs, area_at(f),
              area_at(t));

  step("fixed_misaligned_target");
  n = ptr(t + 0x10000 + 8);
  r = M::mremap(ctx, ptr(t), 0x5000, 0x6000, M::Mremap_fixed | M::Mremap_maymove, &n);
  checks();
  vqrt_printf("fixed_misaligned_target r=%d area=%d\n", r, area_at(t));
  return 0;
}

// ------------------------------------------------------------------ mprotect, assert, bench

int case_mprotect() {
  void* p = nullptr;
  mm(nullptr, 0x1000, RW, Anon, &p);
  step("mprotect");
  int rd = M::mprotect(ctx, p, 0x1000, M::Prot_read), wr = M::mprotect(ctx, p, 0x1000, M::Prot_write);
  int rw = M::mprotect(ctx, p, 0x1000, RW), none = M::mprotect(ctx, p, 0x1000, 0);
  int ex = M::mprotect(ctx, p, 0x1000, M::Prot_exec);
  int sy = M::msync(ctx, p, 0x1000, 4), ad = M::madvise(ctx, p, 0x1000, 4);
  checks();
  vqrt_printf("mprotect read=%d write=%d rw=%d none=%d exec=%d msync=%d madvise=%d\n", rd, wr, rw, none, ex, sy, ad);
  // Still writable: mprotect changed nothing.
  fill(addr(p), 0x1000, 0x9999);
  vqrt_printf("mprotect data=%d\n", holds(addr(p), 0x1000, 0x9999));
  return 0;
}

orvel_env_record fake_env;

int case_assert() {
  fake_env = *vqrt_env;
  fake_env.rm = vqrt_named_cap("fakerm");
  ctx.env = &fake_env;
  void* p = nullptr;
  step("assert");
  int r = mm(ptr(0x100000), 0x1000, RW, Anon, &p);
  vqrt_printf("assert returned %d\n", r);
  return 0;
}

int case_bench(ul rounds) {
  void* p = nullptr;
  for (ul i = 0; i <= rounds; ++i) {
    if (mm(nullptr, 0x2000, RW, Anon, &p) || M::munmap(ctx, p, 0x2000)) {
      vqrt_printf("bench failed in round %lu\n", i);
      return 1;
    }
  }
  return 0;
}

ul parse(char const* s) {
  ul n = 0;
  for (; *s >= '0' && *s <= '9'; ++s)
    n = n * 10 + ul(*s - '0');
  return n;
}

}  // namespace

int main(int argc, char** argv, char**) {
  counting.init(vqrt_env->first_free_cap);
  vqrt_env->first_free_cap += Counting::Slots;
  __rtld_orvel_virt_cap_alloc = &counting;
  ctx.env = vqrt_env;
  char const* c = argc >= 2 ? argv[1] : "";
  if (!strcmp(c, "anon"))
    return case_anon();
  if (!strcmp(c, "reserve"))
    return case_reserve();
  if (!strcmp(c, "file"))
    return case_file();
  if (!strcmp(c, "mremap"))
    return case_mremap();
  if (!strcmp(c, "mprotect"))
    return case_mprotect();
  if (!strcmp(c, "assert"))
    return case_assert();
  if (!strcmp(c, "bench") && argc == 3)
    return case_bench(parse(argv[2]));
  vqrt_printf("usage: mmap_cases anon|reserve|file|mremap|mprotect|assert|bench N\n");
  return 2;
}
