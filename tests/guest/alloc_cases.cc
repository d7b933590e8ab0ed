// The capability-slot allocators as a program sees them: libc's counting allocator (static
// instance and private instances), the loader's bitmap allocator, the flat functions, the
// hand-over and the assertion stop. One case per run (first argument); results are printed
// one per line, and "== <step> sel=0x..." lines mark where the host test cuts the IPC trace.
#include "rt/vqrt.h"

#include <orvel/util/bitmap_cap_alloc.hpp>
#include <orvel/util/cap_alloc.h>
#include <orvel/util/counting_cap_alloc.hpp>
#include <vq/sys/kobj.h>
#include <vq/util/util.h>

using Orvel::Cap_allocator;
using Orvel::Util::_Cap_alloc;
using Orvel::Util::Bitmap_cap_alloc;
using Orvel::Util::cap_alloc;
using Orvel::Util::Dbg;
using Sel = Vq::Cap<void>;

namespace {

// The binary layouts, read back field by field.
struct Counting_layout {
  // Field order and widths have to mirror the allocator object in memory, starting with the vtable
  // pointer, because raw() lays this struct over it.
  void const *vtable;
  unsigned char *items;
  long hint, bias, capacity;
  Dbg const *debug;
};
struct Bitmap_layout {
  void const *vtable;
  long bias, capacity, hint;
  unsigned long *bits;
};

// The result refers to the live object rather than a copy, so a field read after a later alloc or
// free shows the new state.
Counting_layout const &raw(_Cap_alloc const &a) { return *reinterpret_cast<Counting_layout const *>(&a); }
Bitmap_layout const &raw(Bitmap_cap_alloc const &a) { return *reinterpret_cast<Bitmap_layout const *>(&a); }

// Set from the active-allocator pointer right after the loader's set-up. Cases use it to reach the
// bitmap allocator once that pointer has moved on to libc's.
Bitmap_cap_alloc *loader_alloc;

Sel slot(long n) { return Sel(vq_cap_of_slot((vq_umword_t)n)); }
// Turns a selector into an index within an allocator's range: with bias 100, slot 117 gives 17. An
// invalid selector gives -1, which is how a failed alloc shows up in the output.
long idx(Sel s, long bias) { return s.is_valid() ? (long)s.slot() - bias : -1; }
// Does no range check, so the selector must belong to this allocator's range.
unsigned counter(_Cap_alloc const &a, Sel s) { return raw(a).items[(long)s.slot() - raw(a).bias]; }
// The bitmap holds 64 slots per word: index 70 is bit 6 of word 1. As with counter(), the selector
// must lie in the range.
bool bit_set(Bitmap_cap_alloc const &a, Sel s) {
  long i = (long)s.slot() - raw(a).bias;
  return (raw(a).bits[i / 64] >> (i % 64)) & 1;
}
void step(char const *name, Sel s) { vqrt_printf("== %s sel=0x%lx\n", name, s.cap()); }

// ------------------------------------------------------------------ start-up
int case_setup() {
  vqrt_printf("first_free=%lu\n", vqrt_env->first_free_cap);
  // Read before any set-up runs, so that the output can tell whether the pointer was still null.
  // This is why main leaves the set-up to this case.
  Cap_allocator *before = __rtld_orvel_virt_cap_alloc;
  orvel_util_loader_cap_alloc_init(vqrt_env);
  // The cast holds only between the loader's set-up and the hand-over, while the active pointer
  // still refers to the bitmap allocator.
  loader_alloc = static_cast<Bitmap_cap_alloc *>(__rtld_orvel_virt_cap_alloc);
  Bitmap_layout const &b = raw(*loader_alloc);
  vqrt_printf("loader was-null=%d bias=%ld capacity=%ld hint=%ld bits=%d first_free=%lu\n", before == nullptr, b.bias,
              b.capacity, b.hint, b.bits != nullptr, vqrt_env->first_free_cap);
  // Allocated before the hand-over on purpose: the slot comes from the loader's range and is given
  // back further down through libc's allocator.
  Sel early = __rtld_orvel_virt_cap_alloc->alloc();

  orvel_util_cap_alloc_init(vqrt_env);
  Counting_layout const &c = raw(cap_alloc);
  vqrt_printf("libc bias=%ld capacity=%ld hint=%ld first_free=%lu last=%ld\n", c.bias, c.capacity, c.hint,
              vqrt_env->first_free_cap, orvel_util_cap_last());
  vqrt_printf("channel mask=0x%lx component=%s subsystem=%s level=%lu\n", c.debug->mask, c.debug->component,
              c.debug->subsystem ? c.debug->subsystem : "none", Dbg::level);
  // The counters are unsigned bytes, so the sum is zero only if each of them is zero.
  unsigned long sum = 0;
  for (long i = 0; i < c.capacity; ++i)
    sum += c.items[i];
  vqrt_printf("counters-zero=%d\n", sum == 0);

  int handed = orvel_util_cap_alloc_hand_over();
  vqrt_printf("hand-over %d active-is-libc=%d\n", handed, __rtld_orvel_virt_cap_alloc == &cap_alloc);
  // A slot the loader's allocator gave out earlier lies outside the counting allocator's
  // range: handing it back through the active allocator changes nothing.
  step("early-slot", early);
  __rtld_orvel_virt_cap_alloc->take(early);
  bool r = __rtld_orvel_virt_cap_alloc->release(early, VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE);
  __rtld_orvel_virt_cap_alloc->free(early, VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE);
  // The bit is read from the loader's own map: it should still be set, since the calls above went
  // to the other allocator.
  vqrt_printf("early slot %ld release=%d still-in-loader=%d\n", (long)early.slot(), r, bit_set(*loader_alloc, early));
  return 0;
}

// ------------------------------------------------------------------ exhaustion and hint
// Through the virtual interface, so the same steps check both allocators; `hint` is the
// allocator's own hint field.
int exhaust(Cap_allocator &a, long bias, long capacity, long const &hint) {
  // Needs an allocator with no slot in use, since the i-th alloc is compared with slot bias + i.
  // Any slot taken earlier would lower the in-order count.
  long in_order = 0;
  for (long i = 0; i < capacity; ++i)
    in_order += a.alloc() == slot(bias + i);
  vqrt_printf("allocated %ld of %ld in order, hint %ld\n", in_order, capacity, hint);
  // With all slots taken, one more alloc has to fail, which idx turns into -1.
  vqrt_printf("full %ld\n", idx(a.alloc(), bias));
  a.free(slot(bias + 17));
  vqrt_printf("free 17: hint %ld\n", hint);
  // Slot 17 is the only free one, so this call should get it and the next one should find nothing.
  long x = idx(a.alloc(), bias);
  vqrt_printf("alloc %ld hint %ld, then %ld\n", x, hint, idx(a.alloc(), bias));
  // A free slot above the hint and one below: the search starts at the lower one.
  a.free(slot(bias + 10));
  a.free(slot(bias + 30));
  x = idx(a.alloc(), bias);
  long y = idx(a.alloc(), bias), z = idx(a.alloc(), bias);
  vqrt_printf("free 10, 30: %ld %ld %ld\n", x, y, z);
  // Here the higher slot is freed first, so the search start has to move back for slot 2. The
  // expected order is 2, capacity - 1, then -1 because the allocator is full again.
  a.free(slot(bias + capacity - 1));
  a.free(slot(bias + 2));
  x = idx(a.alloc(), bias), y = idx(a.alloc(), bias), z = idx(a.alloc(), bias);
  vqrt_printf("free last, 2: %ld %ld %ld hint %ld\n", x, y, z, hint);
  return 0;
}

int case_exhaust_counting() {
  return exhaust(cap_alloc, raw(cap_alloc).bias, raw(cap_alloc).capacity, raw(cap_alloc).hint);
}
int case_exhaust_bitmap() {
  return exhaust(*loader_alloc, raw(*loader_alloc).bias, raw(*loader_alloc).capacity, raw(*loader_alloc).hint);
}

// ------------------------------------------------------------------ references
int case_refs() {
  Cap_allocator &a = cap_alloc;
  Sel s = a.alloc();
  vqrt_printf("alloc %u hint=%ld\n", counter(cap_alloc, s), raw(cap_alloc).hint);
  a.take(s);
  vqrt_printf("take %u\n", counter(cap_alloc, s));
  // Two references are held at this point, so the first release should only drop one and report
  // false. The second drops the last one, frees the slot and reports true.
  bool r = a.release(s);
  vqrt_printf("release %d %u\n", r, counter(cap_alloc, s));
  r = a.release(s);
  vqrt_printf("release %d %u hint=%ld\n", r, counter(cap_alloc, s), raw(cap_alloc).hint);
  // The freed slot is the lowest free one, so the next alloc should hand out the same selector.
  vqrt_printf("realloc same=%d\n", a.alloc() == s);
  // The bitmap allocator counts nothing: take is ignored and release never frees.
  Cap_allocator &b = *loader_alloc;
  Sel t = b.alloc();
  b.take(t);
  // Two releases follow one alloc and one take. A counting allocator would have freed the slot by
  // now, while here the bit should still be set.
  r = b.release(t);
  bool r2 = b.release(t);
  vqrt_printf("bitmap release %d %d allocated=%d\n", r, r2, bit_set(*loader_alloc, t));
  return 0;
}

// ------------------------------------------------------------------ saturation
int case_saturate() {
  struct Row {
    unsigned long mask, level;
    char const *component;
  } const rows[] = {
      {0xff, 1, "Cap_alloc"}, {2, 1, "Cap_alloc"}, {2, 3, "Cap_alloc"}, {0xff, 0, "Cap_alloc"}, {1, 1, nullptr},
  };
  for (Row const &row : rows) {
    // One array serves all rows, so a new allocator finds whatever the previous row left there;
    // setup runs before the first alloc.
    static unsigned char items[8];
    Dbg dbg{row.mask, row.component, nullptr};
    _Cap_alloc a(items, 8, &dbg);
    a.setup(1000);
    // The level is shared by all channels, not kept per Dbg object, so it is put back to 1 after
    // the last row.
    Dbg::level = row.level;
    vqrt_printf("-- mask=0x%lx level=%lu\n", row.mask, row.level);
    Sel s = a.alloc();
    for (int i = 0; i < 252; ++i)
      a.take(s);
    vqrt_printf("254 reached: %u\n", counter(a, s));
    for (int i = 0; i < 5; ++i)
      a.take(s);
    // Adds up the true results: it stays 0 as long as no release gives the slot back.
    int freed = 0;
    for (int i = 0; i < 3; ++i)
      freed += a.release(s, VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE);
    vqrt_printf("after takes and releases: %u freed=%d\n", counter(a, s), freed);
    a.free(s);
    vqrt_printf("free: %u\n", counter(a, s));
  }
  Dbg::level = 1;
  // The libc instance with its own channel.
  Sel s = cap_alloc.alloc();
  // The case prints nothing of its own here, so any output comes from the allocator through its
  // channel.
  for (int i = 0; i < 253; ++i)
    cap_alloc.take(s);
  return 0;
}

// ------------------------------------------------------------------ selectors outside the range
int case_range() {
  Counting_layout const &c = raw(cap_alloc);
  Bitmap_layout const &b = raw(*loader_alloc);
  // Fill a few slots so that a wrong index would show as a changed counter or bit.
  for (int i = 0; i < 3; ++i)
    cap_alloc.alloc(), loader_alloc->alloc();
  // Each list names slots next to the allocator's range (the other allocator's among them),
  // far away, slot 0 and invalid selectors.
  Sel const outside_counting[] = {
      slot(c.bias - 1), slot(c.bias + c.capacity),
      slot(c.bias + 5000), Sel(0), Sel::invalid(), Sel((vq_cap_idx_t)-2),
  };
  // The value -2 has bit 11 set and so counts as invalid, yet it differs from the canonical
  // invalid selector 0xfffffffffffff800. A check for the canonical value alone would miss it.
  Sel const outside_bitmap[] = {
      slot(b.bias - 1), slot(b.bias + b.capacity),
      slot(b.bias + 5000), Sel(0), Sel::invalid(), Sel((vq_cap_idx_t)-2),
  };
  // Multiplying by 31 at each step makes the value depend on position, so two swapped counters
  // show up where a plain sum would hide them. It covers all counters and the first four bitmap
  // words, 256 slots.
  auto snapshot = [&] {
    unsigned long h = 0;
    for (long i = 0; i < c.capacity; ++i)
      h = h * 31 + c.items[i];
    for (long w = 0; w < 4; ++w)
      h = h * 31 + b.bits[w];
    return h;
  };
  unsigned long before = snapshot();
  // The expected line is unchanged=1 released=0: a release outside the range must report false as
  // well as leave the state alone.
  int released = 0;
  for (Sel s : outside_counting) {
    cap_alloc.take(s);
    released += cap_alloc.release(s, VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE);
    cap_alloc.free(s, VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE);
    orvel_util_cap_free_um(s.cap());
    orvel_util_cap_free(s.cap());
  }
  for (Sel s : outside_bitmap) {
    loader_alloc->take(s);
    released += loader_alloc->release(s, VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE);
    loader_alloc->free(s, VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE);
  }
  vqrt_printf("unchanged=%d released=%d\n", snapshot() == before, released);
  return 0;
}

// ------------------------------------------------------------------ unmapping on free and release
int case_unmap() {
  Cap_allocator &a = cap_alloc;
  Sel s = a.alloc();
  // The marker is printed before the call it names, so that any unmap the call causes falls into
  // that step's part of the trace.
  step("release-invalid-task", s);
  vqrt_printf("%d\n", a.release(s, VQ_INVALID_CAP, VQ_UNMAP_REVOKE));

  // Release tests for exactly the invalid selector; free only for bit 11.
  s = a.alloc();
  // Given -2 as the task, release does not see the canonical invalid selector and goes on to
  // unmap, while free in the next step sees bit 11 and skips it.
  step("release-minus-2", s);
  vqrt_printf("%d\n", a.release(s, (vq_cap_idx_t)-2, VQ_UNMAP_REVOKE));
  s = a.alloc();
  step("free-minus-2", s);
  a.free(s, (vq_cap_idx_t)-2, VQ_UNMAP_REVOKE);

  s = a.alloc();
  a.take(s);
  step("release-own-task", s);
  // With two references, the first release should report 0 and leave the slot mapped; the second
  // should report 1, and only that one unmaps.
  bool r1 = a.release(s, VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE);
  bool r2 = a.release(s, VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE);
  vqrt_printf("%d %d\n", r1, r2);

  s = a.alloc();
  a.take(s);
  a.take(s);
  step("free-own-task", s);
  // Unlike release, free ends the slot at once whatever its count: three references are held here,
  // and the counter is read back afterwards.
  a.free(s, VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE_DELETE);
  vqrt_printf("%u\n", counter(cap_alloc, s));

  // The flat functions deal in raw selector words, so the result is wrapped for step() and
  // unwrapped again for the call.
  s = Sel(orvel_util_cap_alloc());
  step("flat-free", s);
  orvel_util_cap_free(s.cap());

  // A real object in the slot: after free_um the slot is empty.
  vq_utcb_t *u = vq_utcb_wrap();
  s = Sel(orvel_util_cap_alloc());
  long made = vq_factory_create(vqrt_env->factory, VQ_PROTO_SEMAPHORE, s.cap(), u);
  // Comparing the slot with itself serves as a presence test, run once before and once after the
  // free.
  long before = vq_task_cap_equal(s.cap(), s.cap(), u);
  step("flat-free-um", s);
  orvel_util_cap_free_um(s.cap());
  vqrt_printf("semaphore %ld present %ld after %ld\n", made, before, vq_task_cap_equal(s.cap(), s.cap(), u));

  Cap_allocator &b = *loader_alloc;
  s = b.alloc();
  step("bitmap-free-own-task", s);
  b.free(s, VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE);
  s = b.alloc();
  step("bitmap-free-invalid-task", s);
  b.free(s, (vq_cap_idx_t)-2, VQ_UNMAP_REVOKE);
  s = b.alloc();
  step("bitmap-release", s);
  // The bitmap allocator's release does not free, so this should print 0 and the slot stays
  // allocated.
  vqrt_printf("%d\n", b.release(s, VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE));
  // A closing marker, so that the last real step has an end in the trace; selector 0 stands for no
  // slot.
  step("end", Sel(0));
  return 0;
}

// ------------------------------------------------------------------ the assertion stop
int case_assert_free() {
  Sel s = cap_alloc.alloc();
  cap_alloc.free(s);
  vqrt_printf("freed once\n");
  // The slot is already free, so this call should stop the program. The "returned" line appears
  // only if it does not.
  cap_alloc.free(s);
  vqrt_printf("returned\n");
  return 0;
}
int case_assert_release() {
  Sel s = cap_alloc.alloc();
  // The slot has a single reference, so this first release already frees it and the next one meets
  // a free slot.
  vqrt_printf("released %d\n", cap_alloc.release(s));
  cap_alloc.release(s);
  vqrt_printf("returned\n");
  return 0;
}
int case_assert_bitmap() {
  Sel s = loader_alloc->alloc();
  loader_alloc->free(s);
  vqrt_printf("freed once\n");
  loader_alloc->free(s);
  vqrt_printf("returned\n");
  return 0;
}

// ------------------------------------------------------------------ two threads at once
enum { Rounds = 4000, Held = 8 };
// Indexed by slot number minus bias: 0 means nobody holds the slot, otherwise the worker's number
// plus one.
volatile unsigned char owner[Orvel::Util::Cap_alloc_slots];
volatile int done[2];
// One entry per worker, so the threads never write the same counter and no count is lost.
volatile long dups[2];
Sel shared_slot;
char stacks[2][16384] __attribute__((aligned(16)));

// Each round allocates eight slots, marks them as its own and gives them back. A slot that is
// already marked was handed to two holders at once and counts as a duplicate.
void worker(int me) {
  long bias = raw(cap_alloc).bias;
  for (int round = 0; round < Rounds; ++round) {
    Sel held[Held];
    for (auto &h : held) {
      h = cap_alloc.alloc();
      long i = idx(h, bias);
      if (i < 0 || owner[i])
        dups[me] = dups[me] + 1;
      else
        owner[i] = (unsigned char)(me + 1);
    }
    // Both workers raise and drop the same counter while the other runs. The calls are balanced,
    // so a lost update would show in the final shared counter.
    cap_alloc.take(shared_slot);
    for (auto h : held) {
      // The mark is cleared before the free: afterwards the other worker may already hold the
      // slot, and a late clear would wipe its mark.
      owner[idx(h, bias)] = 0;
      cap_alloc.free(h);
    }
    cap_alloc.release(shared_slot);
  }
  // Set only after the last round, so once both flags are up the main thread can read the counters
  // without a worker changing them.
  done[me] = 1;
  for (;;)
    vq_ipc_sleep(VQ_TIMEOUT_NEVER);
}
void worker0() { worker(0); }
void worker1() { worker(1); }

int case_threads() {
  shared_slot = cap_alloc.alloc();
  // Priority 2, the default time slice and every CPU, so the workers can run in parallel where
  // there are several.
  vq_sched_param_t p{2, 0, {0xff000000, 1}};
  void (*fn[2])() = {worker0, worker1};
  for (int t = 0; t < 2; ++t) {
    // Each thread gets its own 1024-byte UTCB, the second directly behind the first, and the end
    // of its stack array as stack pointer, because the stack grows downwards.
    long r = vqutil_create_thread(cap_alloc.alloc().cap(), vqrt_env->first_free_utcb + 1024 * (vq_umword_t)t,
                                  vqrt_env->factory, (vq_umword_t)fn[t], (vq_umword_t)(stacks[t] + sizeof stacks[t]),
                                  vqrt_env->rm, VQ_BASE_TASK_CAP, vqrt_env->scheduler, &p);
    vqrt_printf("thread %d: %ld\n", t, r);
  }
  while (!done[0] || !done[1])
    vqrt_sleep_us(1000);
  long taken = 0;
  for (long i = 0; i < raw(cap_alloc).capacity; ++i)
    taken += raw(cap_alloc).items[i] != 0;
  // Left allocated: the shared slot and the two thread slots.
  vqrt_printf("duplicates %ld %ld, shared counter %u, slots in use %ld\n", dups[0], dups[1],
              counter(cap_alloc, shared_slot), taken);
  return 0;
}

// Set-up again after use: every counter is free again and the search starts over, also
// for slots that took references.
int case_setup_again() {
  long const bias = raw(cap_alloc).bias;
  Sel a = cap_alloc.alloc(), b = cap_alloc.alloc(), c = cap_alloc.alloc();
  cap_alloc.take(b);
  // Slots a, b and c end up in different states before the second set-up: a is freed, b has one
  // extra reference and c has ten.
  for (int i = 0; i < 10; ++i)
    cap_alloc.take(c);
  cap_alloc.free(a);
  vqrt_printf("before: %u %u %u hint=%ld\n", counter(cap_alloc, a), counter(cap_alloc, b), counter(cap_alloc, c),
              raw(cap_alloc).hint);
  // The same bias is passed again, so slot numbers from before and after can be compared.
  cap_alloc.setup(bias);
  long used = 0;
  for (long i = 0; i < raw(cap_alloc).capacity; ++i)
    used += raw(cap_alloc).items[i] != 0;
  Sel again = cap_alloc.alloc();
  vqrt_printf("after: used=%ld first-again=%d\n", used, (long)again.slot() == (long)a.slot());
  return 0;
}

struct Case {
  char const *name;
  int (*run)();
} const cases[] = {
    {"setup", case_setup},
    {"setup-again", case_setup_again},
    {"exhaust-counting", case_exhaust_counting},
    {"exhaust-bitmap", case_exhaust_bitmap},
    {"refs", case_refs},
    {"saturate", case_saturate},
    {"range", case_range},
    {"unmap", case_unmap},
    {"assert-free", case_assert_free},
    {"assert-release", case_assert_release},
    {"assert-bitmap", case_assert_bitmap},
    {"threads", case_threads},
};

}  // namespace

// Runs the one case named by the first argument and returns its result; a missing or unknown name
// gives 2.
int main(int argc, char **argv, char **) {
  if (argc < 2)
    return 2;
  if (strcmp(argv[1], "setup")) {
    // Start-up as libloader and libc do it.
    orvel_util_loader_cap_alloc_init(vqrt_env);
    // Has to come before the hand-over, which makes the active pointer refer to libc's allocator
    // and would turn this cast into a wrong one.
    loader_alloc = static_cast<Bitmap_cap_alloc *>(__rtld_orvel_virt_cap_alloc);
    orvel_util_cap_alloc_init(vqrt_env);
    orvel_util_cap_alloc_hand_over();
  }
  for (Case const &c : cases)
    if (!strcmp(argv[1], c.name))
      return c.run();
  vqrt_printf("unknown case %s\n", argv[1]);
  return 2;
}
