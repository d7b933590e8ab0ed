/*
 * Hands out capability slots from one contiguous range, keeping one bit per slot, set while the
 * slot is taken. A slot number is the bit index plus _bias, and _hint is where the next search
 * starts. Set-up has to fix the bias and clear the bits before the first alloc(); the loader's
 * instance is published only after that.
 */
#include <orvel/util/assert.h>
#include <orvel/util/slot_scan.hpp>
#include <orvel/util/bitmap_cap_alloc.hpp>
#include <orvel/util/cap_alloc.h>

// The active allocator, exported for libc and for the loader's own code.
extern "C" {
Orvel::Cap_allocator *__rtld_orvel_virt_cap_alloc = nullptr;
}

namespace {
struct In_place {};
}  // namespace
inline void *operator new(unsigned long, void *where, In_place) noexcept { return where; }

namespace Orvel::Util {

namespace {
constexpr unsigned long bit(long i) { return 1UL << (i % Bitmap_cap_alloc::Bits_per_word); }

unsigned long loader_bits[Loader_cap_alloc_slots / Bitmap_cap_alloc::Bits_per_word];
// Constructed in place by the set-up, so that no exit-time destructor is registered:
// the loader has no atexit list.
alignas(Bitmap_cap_alloc) unsigned char loader_alloc_storage[sizeof(Bitmap_cap_alloc)];
}  // namespace

void Bitmap_cap_alloc::setup(long bias) noexcept {
  _bias = bias;
  _hint = 0;
  // Rounds up so that a partly used last word is cleared too: with 64-bit words, 100 slots take 2
  // words.
  for (long w = 0; w < (_capacity + Bits_per_word - 1) / Bits_per_word; ++w)
    __atomic_store_n(&_bits[w], 0UL, __ATOMIC_RELAXED);
}

void Bitmap_cap_alloc::setup_from_env(orvel_env_record *env) noexcept {
  setup((long)env->first_free_cap);
  // Moves the record past this range: a first free slot of 100 and a capacity of 64 leave 164 for
  // the next user.
  env->first_free_cap += (vq_umword_t)_capacity;
}

Bitmap_cap_alloc *Bitmap_cap_alloc::setup_loader_alloc(orvel_env_record *env) noexcept {
  auto *a = new (loader_alloc_storage, In_place{}) Bitmap_cap_alloc(loader_bits, Loader_cap_alloc_slots);
  a->setup_from_env(env);
  __rtld_orvel_virt_cap_alloc = a;
  return a;
}

long Bitmap_cap_alloc::index_of(Vq::Cap<void> cap) const noexcept {
  long i = (long)cap.slot() - _bias;
  return i >= 0 && i < _capacity ? i : -1;
}

bool Bitmap_cap_alloc::try_claim(long i) noexcept {
  unsigned long *w = &_bits[i / Bits_per_word];
  if (__atomic_load_n(w, __ATOMIC_RELAXED) & bit(i))
    return false;
  // The old word comes back, so of several callers racing for one bit only the one that saw it
  // clear wins.
  if (__atomic_fetch_or(w, bit(i), __ATOMIC_ACQ_REL) & bit(i))
    return false;
  // May equal _capacity; scan_slots() then wraps straight to index 0.
  _hint = i + 1;
  return true;
}

Vq::Cap<void> Bitmap_cap_alloc::alloc() noexcept {
  long i = scan_slots(_hint, _capacity, [this](long j) { return try_claim(j); });
  return i < 0 ? Vq::Cap<void>::invalid() : Vq::Cap<void>(vq_cap_of_slot((vq_umword_t)(i + _bias)));
}

void Bitmap_cap_alloc::take(Vq::Cap<void>) noexcept {}

// Without reference counts there is no last reference to detect, so only free() gives a slot back.
bool Bitmap_cap_alloc::release(Vq::Cap<void>, vq_cap_idx_t, unsigned) noexcept { return false; }

void Bitmap_cap_alloc::free(Vq::Cap<void> cap, vq_cap_idx_t task, unsigned unmap_flags) noexcept {
  long idx = index_of(cap);
  if (idx < 0)
    return;
  unsigned long *w = &_bits[idx / Bits_per_word];
  if (!(__atomic_load_n(w, __ATOMIC_RELAXED) & bit(idx)))
    vq_assert_abort(ORVEL_ASSERTION_TEXT("include/orvel/util/bitmap_cap_alloc:92", "_items.is_allocated(idx)"));
  if (!vq_is_invalid_cap(task))
    vq_task_unmap(task, cap.fpage(VQ_FPAGE_RWX), unmap_flags | 2, vq_utcb_wrap());
  if (idx < _hint)
    _hint = idx;
  // Cleared after the unmap: once the bit is clear, alloc() may hand the slot to a new owner,
  // whose capability a later unmap would remove.
  __atomic_fetch_and(w, ~bit(idx), __ATOMIC_RELEASE);
}

}  // namespace Orvel::Util

extern "C" void orvel_util_loader_cap_alloc_init(orvel_env_record *env) {
  Orvel::Util::Bitmap_cap_alloc::setup_loader_alloc(env);
}
