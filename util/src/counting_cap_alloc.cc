#include <orvel/util/assert.h>
#include <orvel/util/slot_scan.hpp>
#include <orvel/util/counting_cap_alloc.hpp>

namespace Orvel::Util {

namespace {
unsigned char counters[Cap_alloc_slots];
// Whether any allocator may have made a counter non-zero: until then the static counters
// still hold their initial zeros and need no clearing. Only ever set (by every allocator,
// whatever its counters), so that a stale read cannot skip a needed clear.
bool counters_touched;
inline void touch() { __atomic_store_n(&counters_touched, true, __ATOMIC_RELAXED); }
constexpr Dbg cap_alloc_dbg{0xff, "Cap_alloc", nullptr};

inline unsigned char load(unsigned char const *c) { return __atomic_load_n(c, __ATOMIC_RELAXED); }
inline bool cas(unsigned char *c, unsigned char &expected, unsigned char desired) {
  return __atomic_compare_exchange_n(c, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}
inline void unmap(vq_cap_idx_t task, Vq::Cap<void> cap, unsigned unmap_flags) {
  // A failing unmap is not reported: the slot is freed anyway.
  vq_task_unmap(task, cap.fpage(VQ_FPAGE_RWX), unmap_flags, vq_utcb_wrap());
}
}  // namespace

constinit _Cap_alloc cap_alloc(counters, Cap_alloc_slots, &cap_alloc_dbg);

void _Cap_alloc::setup(long bias) noexcept {
  _bias = bias;
  _hint = 0;
  // Set-up comes before anything else can reach the allocator: plain stores, all at once.
  // libc's allocator is set up once at start-up, over counters nobody has touched yet.
  if (_items == counters && !__atomic_load_n(&counters_touched, __ATOMIC_RELAXED))
    return;
  __builtin_memset(_items, Free, static_cast<unsigned long>(_capacity));
}

void _Cap_alloc::setup_from_env(orvel_env_record *env) noexcept {
  setup((long)env->first_free_cap);
  env->first_free_cap += (vq_umword_t)_capacity;
}

long _Cap_alloc::index_of(Vq::Cap<void> cap) const noexcept {
  long i = (long)cap.slot() - _bias;
  return i >= 0 && i < _capacity ? i : -1;
}

bool _Cap_alloc::try_claim(long i) noexcept {
  unsigned char expected = Free;
  if (load(&_items[i]) != Free)
    return false;
  touch();
  if (!cas(&_items[i], expected, One_ref))
    return false;
  _hint = i + 1;
  return true;
}

Vq::Cap<void> _Cap_alloc::alloc() noexcept {
  long i = scan_slots(_hint, _capacity, [this](long j) { return try_claim(j); });
  return i < 0 ? Vq::Cap<void>::invalid() : Vq::Cap<void>(vq_cap_of_slot((vq_umword_t)(i + _bias)));
}

void _Cap_alloc::take(Vq::Cap<void> cap) noexcept {
  long i = index_of(cap);
  if (i < 0)
    return;
  touch();
  unsigned char c = load(&_items[i]);
  do {
    if (c == Saturated)
      return;
  } while (!cas(&_items[i], c, (unsigned char)(c + 1)));
  if (c + 1 == Saturated && _debug && _debug->is_active())
    _debug->printf_impl("Warning: Reference counter of cap 0x%lx now saturated!\n",
                        (unsigned long)cap.slot());
}

void _Cap_alloc::free_index(long i) noexcept {
  if (i < _hint)
    _hint = i;
  __atomic_store_n(&_items[i], Free, __ATOMIC_RELEASE);
}

void _Cap_alloc::free(Vq::Cap<void> cap, vq_cap_idx_t task, unsigned unmap_flags) noexcept {
  long i = index_of(cap);
  if (i < 0)
    return;
  if (load(&_items[i]) == Free)
    vq_assert_abort(ORVEL_ASSERTION_TEXT("include/orvel/util/counting_cap_alloc:328", "!_items[c].is_free()"));
  if (!vq_is_invalid_cap(task))
    unmap(task, cap, unmap_flags);
  free_index(i);
}

bool _Cap_alloc::release(Vq::Cap<void> cap, vq_cap_idx_t task, unsigned unmap_flags) noexcept {
  long i = index_of(cap);
  if (i < 0)
    return false;
  unsigned char c = load(&_items[i]);
  if (c == Free)
    vq_assert_abort(ORVEL_ASSERTION_TEXT("include/orvel/util/counting_cap_alloc:366", "!_items[c].is_free()"));
  do {
    if (c == Saturated)
      return false;
  } while (!cas(&_items[i], c, (unsigned char)(c - 1)));
  if (c - 1 != 1)
    return false;
  // Only the canonical invalid selector means "no task": anything else is asked to unmap.
  if (task != VQ_INVALID_CAP)
    unmap(task, cap, unmap_flags);
  free_index(i);
  return true;
}

}  // namespace Orvel::Util
