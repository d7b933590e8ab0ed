// Thread-local storage: module slots, the static layout behind the thread pointer, each
// thread's storage and DTV, and the general-dynamic lookup __tls_get_addr.
#include <ldso/dl_core.h>

extern "C" {
// Works out where each module's thread-local block lies and turns a module ID and offset into an
// address for the calling thread. The slot list maps IDs to modules and records the generation at
// which a slot last changed. A thread's DTV, reached through the first word of its TCB, holds its
// capacity at index -1, its generation at index 0 and block pointers from index 1. init_tls must
// fill the slots, fix the offsets, allocate storage and set the thread pointer in that order;
// _dl_allocate_tls_init fills the blocks. Later, __tls_get_addr has _dl_update_slotinfo repair a
// DTV whose generation is behind.
size_t _dl_tls_static_size = 0;
size_t _dl_tls_static_used = 0;
size_t _dl_tls_static_align = 0;
size_t _dl_tls_static_nelem = 0;
size_t _dl_tls_max_dtv_idx = 0;
size_t _dl_tls_generation = 0;
int _dl_tls_dtv_gaps = 0;
dl_slotinfo_list *_dl_tls_dtv_slotinfo_list = nullptr;
dl_dtv_entry *_dl_initial_dtv = nullptr;
// Called by _dl_try_allocate_static_tls once an already relocated module has been placed; this
// default sets up the block of the calling thread only.
void (*_dl_init_static_tls)(dl_module *map) = _dl_nothread_init_static_tls;
DL_HIDDEN int _dl_tls_thread_pointer_installed = 0;
__attribute__((weak)) dl_module *_dl_loaded_modules = nullptr;
#if !defined(__aarch64__)
// Here the thread pointer is one ordinary variable, not a per-thread register.
DL_HIDDEN void *_dl_host_thread_pointer = nullptr;
#endif
}

#if defined(__aarch64__)
extern "C" void *_dl_tls_thread_pointer(void) {
  void *tp;
  __asm__ __volatile__("mrs %0, tpidr_el0" : "=r"(tp));
  return tp;
}
extern "C" void _dl_tls_set_thread_pointer(void *tp) {
  __asm__ __volatile__("msr tpidr_el0, %0" ::"r"(tp) : "memory");
}
#else
extern "C" void *_dl_tls_thread_pointer(void) { return _dl_host_thread_pointer; }
extern "C" void _dl_tls_set_thread_pointer(void *tp) { _dl_host_thread_pointer = tp; }
#endif

namespace {

[[noreturn]] void assert_failed(const char *function, int line, const char *condition) {
  _dl_dprintf(_dl_debug_file, "%s:%i: assert(%s)\n", function, line, condition);
  _dl_halt();
}
#define DL_TLS_ASSERT(fn, line, cond) \
  do {                                \
    if (!(cond)) assert_failed(fn, line, #cond); \
  } while (0)

// Alignments need not be powers of two; 0 counts as 1.
size_t round_up(size_t x, size_t a) { return a > 1 ? (x + a - 1) / a * a : x; }

dl_dtv_entry *&dtv_of(void *tcb) { return *static_cast<dl_dtv_entry **>(tcb); }
dl_dtv_entry *thread_dtv() { return dtv_of(_dl_tls_thread_pointer()); }

// Rounded up so that the TCB behind it keeps the alignment of the whole block. _dl_deallocate_tls
// subtracts the same amount to get back to the start of the block, so _dl_tls_static_align must
// not change between the two.
size_t descr_area() { return round_up(DL_TLS_PTHREAD_DESCR_SIZE, _dl_tls_static_align); }

bool is_dynamic(const dl_dtv_entry &e) { return !e.is_static && e.pointer != DL_TLS_UNALLOCATED; }

// Needs l_tls_blocksize >= l_tls_initimage_size, or the unsigned length of the clear wraps. An
// image of 16 bytes in a block of 40 copies 16 and clears 24.
void init_block(void *dest, const dl_module *map) {
  _dl_memcpy(dest, map->l_tls_initimage, map->l_tls_initimage_size);
  _dl_memset(static_cast<char *>(dest) + map->l_tls_initimage_size, 0,
             map->l_tls_blocksize - map->l_tls_initimage_size);
}

dl_slotinfo_list *new_slotinfo_chunk(size_t len) {
  auto *l = static_cast<dl_slotinfo_list *>(
      _dl_calloc(1, sizeof(dl_slotinfo_list) + len * sizeof(dl_slotinfo)));
  if (l) l->len = len;
  return l;
}

// A DTV for `tcb`, room for the current maximum index plus the surplus.
void *allocate_dtv(void *tcb) {
  size_t room = _dl_tls_max_dtv_idx + DL_TLS_DTV_SURPLUS;
  // Two entries more than the room: the capacity, which dtv_of(tcb) then sees at index -1, and the
  // generation at index 0. The calloc leaves the generation and the module entries zero.
  auto *dtv = static_cast<dl_dtv_entry *>(_dl_calloc(room + 2, sizeof(dl_dtv_entry)));
  if (!dtv) return nullptr;
  dtv[0].counter = room;
  dtv_of(tcb) = dtv + 1;
  return tcb;
}

// The thread descriptor and the TCB after it start zeroed: 64 bytes a step (the sizes are
// multiples of 8; the block from memalign is 8-byte aligned), one thread creation's largest
// memory clear.
void zero_descr_and_tcb(char *p) {
  constexpr size_t n = DL_TLS_PTHREAD_DESCR_SIZE + DL_TLS_TCB_SIZE;
  static_assert(n % 8 == 0, "descriptor and TCB in whole words");
  auto *w = reinterpret_cast<uint64_t *>(p);
  size_t i = 0;
  for (; i + 8 <= n / 8; i += 8) {
    __asm__("" ::: "memory");  // keeps the compiler from turning the loop into a memset call
    w[i] = w[i + 1] = w[i + 2] = w[i + 3] = w[i + 4] = w[i + 5] = w[i + 6] = w[i + 7] = 0;
  }
  for (; i < n / 8; ++i) w[i] = 0;
}

// Descriptor area, TCB and static area in one block aligned like the static area.
void *allocate_tls_storage() {
  size_t pre = descr_area();
  auto *mem = static_cast<char *>(_dl_memalign(_dl_tls_static_align, pre + _dl_tls_static_size));
  if (!mem) return nullptr;
  char *tcb = mem + pre;
  zero_descr_and_tcb(tcb - DL_TLS_PTHREAD_DESCR_SIZE);
  if (!allocate_dtv(tcb)) {
    _dl_free(mem);
    return nullptr;
  }
  return tcb;
}

// Takes whole chunks off the ID until it falls inside one: with a first chunk of 64 slots, ID 70
// is slot 6 of the second. Null if the ID lies past the last chunk.
dl_module *slot_module(size_t modid) {
  dl_slotinfo_list *l = _dl_tls_dtv_slotinfo_list;
  while (l && modid >= l->len) {
    modid -= l->len;
    l = l->next;
  }
  return l ? l->slotinfo[modid].map : nullptr;
}

void *allocate_and_init(dl_module *map) {
  void *p = _dl_memalign(map->l_tls_align, map->l_tls_blocksize);
  if (!p) {
    _dl_dprintf(2, "%s:%d: Out of memory!!!\n", "allocate_and_init", 703);
    _dl_halt();
  }
  init_block(p, map);
  return p;
}

}  // namespace

// Lays the blocks out upwards from the TCB in slot order, starting at slot 1 and ending at the
// first empty slot, so the chunk needs an empty slot after the last module. The largest padding
// gap seen so far is kept in free_bottom..free_top, and a later block that fits goes there instead
// of at the end.
extern "C" void _dl_determine_tlsoffset(void) {
  dl_slotinfo_list *list = _dl_tls_dtv_slotinfo_list;
  DL_TLS_ASSERT("_dl_determine_tlsoffset", 320, _dl_tls_dtv_slotinfo_list != NULL);
  DL_TLS_ASSERT("_dl_determine_tlsoffset", 323, _dl_tls_dtv_slotinfo_list->next == NULL);
  size_t offset = DL_TLS_TCB_SIZE, max_align = DL_TLS_TCB_SIZE;
  size_t free_bottom = 0, free_top = 0;
  for (size_t cnt = 1;; ++cnt) {
    DL_TLS_ASSERT("_dl_determine_tlsoffset", 410, cnt < _dl_tls_dtv_slotinfo_list->len);
    dl_module *map = list->slotinfo[cnt].map;
    if (!map) break;
    size_t a = map->l_tls_align ? map->l_tls_align : 1;
    size_t size = map->l_tls_blocksize;
    // Makes the block's start congruent to l_tls_first_byte modulo its alignment. With a = 16 and
    // a first byte of 4, firstbyte is 12; if offset is 16, off moves from 16 to 32 and the block
    // starts at 32 - 12 = 20, leaving 16..20 as a gap.
    size_t firstbyte = (a - map->l_tls_first_byte % a) % a;
    if (a > max_align) max_align = a;
    if (free_top - free_bottom >= size) {
      size_t off = round_up(free_bottom, a);
      if (off - free_bottom < firstbyte) off += a;
      if (off + size - firstbyte <= free_top) {
        map->l_tls_offset = static_cast<ptrdiff_t>(off - firstbyte);
        free_bottom = off + size - firstbyte;
        continue;
      }
    }
    size_t off = round_up(offset, a);
    if (off - offset < firstbyte) off += a;
    map->l_tls_offset = static_cast<ptrdiff_t>(off - firstbyte);
    // Only one gap is remembered, so a new one replaces it only when it is larger.
    if (off - firstbyte - offset > free_top - free_bottom) {
      free_bottom = offset;
      free_top = off - firstbyte;
    }
    offset = off + size - firstbyte;
  }
  _dl_tls_static_used = offset;
  // The surplus is the room from which _dl_try_allocate_static_tls serves modules placed later.
  _dl_tls_static_size = round_up(offset + DL_TLS_STATIC_SURPLUS, 16);
  _dl_tls_static_align = max_align;
}

extern "C" void *init_tls(void) {
  _dl_tls_static_nelem = _dl_tls_max_dtv_idx;
  if (_dl_initial_dtv) return nullptr;
  DL_TLS_ASSERT("init_tls", 1024, _dl_tls_dtv_slotinfo_list == NULL);
  // The 63 extra slots start out zero; they supply the empty slot that ends the layout loop and
  // room for IDs added later.
  dl_slotinfo_list *list = new_slotinfo_chunk(_dl_tls_max_dtv_idx + 63);
  if (!list) _dl_halt();
  _dl_tls_dtv_slotinfo_list = list;
  size_t i = 0;
  for (dl_module *m = _dl_loaded_modules; m; m = m->next)
    if (m->l_tls_blocksize) list->slotinfo[++i].map = m;
  // Slots are filled in list order from 1, while the maximum index was counted beforehand; the two
  // must agree, as the ID is what indexes the DTV.
  DL_TLS_ASSERT("init_tls", 1048, i == _dl_tls_max_dtv_idx);
  _dl_determine_tlsoffset();
  void *tcb = allocate_tls_storage();
  if (!tcb) _dl_halt();
  // Remembered because this DTV is treated apart: _dl_update_slotinfo copies it instead of
  // reallocating it, and _dl_deallocate_tls does not free it.
  _dl_initial_dtv = dtv_of(tcb);
  _dl_tls_set_thread_pointer(tcb);
  _dl_tls_thread_pointer_installed = 1;
  return tcb;
}

// With all slots empty, the layout comes down to the TCB plus the surplus, so static placement
// still works later.
extern "C" int _dl_tls_setup(void) {
  _dl_tls_dtv_slotinfo_list = new_slotinfo_chunk(64);
  if (!_dl_tls_dtv_slotinfo_list) return -1;
  _dl_tls_max_dtv_idx = 1;
  _dl_determine_tlsoffset();
  return 0;
}

extern "C" void _dl_get_tls_static_info(size_t *sizep, size_t *alignp) {
  *sizep = _dl_tls_static_size;
  *alignp = _dl_tls_static_align;
}

// Points the DTV at the static blocks and fills them from the modules' images; other modules are
// marked unallocated and get memory on first access. Null passes through, so _dl_allocate_tls can
// hand on a failed allocation.
extern "C" void *_dl_allocate_tls_init(void *tcb) {
  if (!tcb) return nullptr;
  dl_dtv_entry *dtv = dtv_of(tcb);
  size_t max_gen = 0, total = 0;
  dl_slotinfo_list *listp = _dl_tls_dtv_slotinfo_list;
  while (listp) {
    size_t cnt;
    // Slot 0 of the first chunk stands for no module, since IDs start at 1; later chunks are read
    // from their slot 0.
    for (cnt = total == 0 ? 1 : 0; cnt < listp->len; ++cnt) {
      if (total + cnt > _dl_tls_max_dtv_idx) break;
      dl_module *map = listp->slotinfo[cnt].map;
      if (!map) continue;
      if (listp->slotinfo[cnt].gen > max_gen) max_gen = listp->slotinfo[cnt].gen;
      // Zero can mean "not in the static area" because a placed block starts at DL_TLS_TCB_SIZE or
      // above.
      if (map->l_tls_offset == 0) {
        dtv[map->l_tls_modid].pointer = DL_TLS_UNALLOCATED;
        dtv[map->l_tls_modid].is_static = 0;
        continue;
      }
      DL_TLS_ASSERT("_dl_allocate_tls_init", 621, map->l_tls_modid == cnt);
      DL_TLS_ASSERT("_dl_allocate_tls_init", 622,
                    map->l_tls_blocksize >= map->l_tls_initimage_size);
      void *dest = static_cast<char *>(tcb) + map->l_tls_offset;
      dtv[map->l_tls_modid].pointer = dest;
      dtv[map->l_tls_modid].is_static = 1;
      init_block(dest, map);
    }
    total += cnt;
    if (total >= _dl_tls_max_dtv_idx) break;
    listp = listp->next;
    DL_TLS_ASSERT("_dl_allocate_tls_init", 646, listp != NULL);
  }
  // The newest generation among the slots just read, so __tls_get_addr does not process those
  // changes again for this thread.
  dtv[0].counter = max_gen;
  return tcb;
}

// Given memory is taken as the TCB itself and only gets a DTV; with null, the descriptor, TCB and
// static area are allocated too.
extern "C" void *_dl_allocate_tls(void *mem) {
  void *tcb = mem ? allocate_dtv(mem) : allocate_tls_storage();
  return _dl_allocate_tls_init(tcb);
}

extern "C" void _dl_deallocate_tls(void *tcb, int free_tcb) {
  dl_dtv_entry *dtv = dtv_of(tcb);
  // Entries past the modules a thread has met are still zero from the calloc: nothing to free.
  for (size_t i = 1; i <= dtv[-1].counter; ++i)
    if (dtv[i].pointer && is_dynamic(dtv[i])) _dl_free(dtv[i].pointer);
  if (dtv != _dl_initial_dtv) _dl_free(dtv - 1);
  // Valid only for a TCB from allocate_tls_storage, which puts the descriptor area in front of it.
  if (free_tcb) _dl_free(static_cast<char *>(tcb) - descr_area());
}

// Brings the calling thread's DTV up to the generation of the requested slot, not to the newest
// one. It returns the requested module if its slot was among those processed, and null if the DTV
// was already recent enough or the slot is empty. The ID must lie within the slot list, as the
// first walk has no end check.
extern "C" dl_module *_dl_update_slotinfo(unsigned long req_modid) {
  dl_dtv_entry *dtv = thread_dtv();
  dl_slotinfo_list *listp = _dl_tls_dtv_slotinfo_list;
  size_t idx = req_modid;
  while (idx >= listp->len) {
    idx -= listp->len;
    listp = listp->next;
  }
  size_t new_gen = listp->slotinfo[idx].gen;
  if (dtv[0].counter >= new_gen) return nullptr;

  dl_module *the_map = nullptr;
  size_t total = 0;
  for (listp = _dl_tls_dtv_slotinfo_list; listp; listp = listp->next) {
    size_t cnt;
    for (cnt = total == 0 ? 1 : 0; cnt < listp->len; ++cnt) {
      size_t gen = listp->slotinfo[cnt].gen;
      // With the DTV at 3 and the requested slot at 5, slots of generation 4 and 5 are processed;
      // one at 7 waits for a later call.
      if (gen > new_gen || gen <= dtv[0].counter) continue;
      dl_module *map = listp->slotinfo[cnt].map;
      size_t modid = total + cnt;
      if (!map) {
        if (modid <= dtv[-1].counter) {
          if (is_dynamic(dtv[modid])) _dl_free(dtv[modid].pointer);
          dtv[modid].pointer = DL_TLS_UNALLOCATED;
        }
        continue;
      }
      DL_TLS_ASSERT("_dl_update_slotinfo", 795, total + cnt == map->l_tls_modid);
      if (dtv[-1].counter < modid) {
        size_t newsize = _dl_tls_max_dtv_idx + DL_TLS_DTV_SURPLUS;
        size_t oldsize = dtv[-1].counter;
        DL_TLS_ASSERT("_dl_update_slotinfo", 803, map->l_tls_modid <= newsize);
        dl_dtv_entry *newp;
        // The first DTV is copied and its old memory left alone; later ones are reallocated.
        if (dtv == _dl_initial_dtv) {
          newp = static_cast<dl_dtv_entry *>(_dl_malloc((newsize + 2) * sizeof(dl_dtv_entry)));
          if (!newp) _dl_halt();
          _dl_memcpy(newp, dtv - 1, (oldsize + 2) * sizeof(dl_dtv_entry));
        } else {
          newp = static_cast<dl_dtv_entry *>(
              _dl_realloc(dtv - 1, (newsize + 2) * sizeof(dl_dtv_entry)));
          if (!newp) _dl_halt();
        }
        newp[0].counter = newsize;
        // The copied part covers capacity, generation and oldsize entries. Growing from 10 to 20,
        // raw indices 12 to 21 are cleared, which are modules 11 to 20.
        _dl_memset(newp + oldsize + 2, 0, (newsize - oldsize) * sizeof(dl_dtv_entry));
        dtv = newp + 1;
        dtv_of(_dl_tls_thread_pointer()) = dtv;
      }
      // A changed slot may carry a new module under a reused ID, so the former module's block goes
      // first.
      if (is_dynamic(dtv[modid])) _dl_free(dtv[modid].pointer);
      if (map->l_tls_offset != 0) {
        // Placed in the static area: the block is this thread's, set up already.
        dtv[modid].pointer = static_cast<char *>(_dl_tls_thread_pointer()) + map->l_tls_offset;
        dtv[modid].is_static = 1;
      } else {
        dtv[modid].pointer = DL_TLS_UNALLOCATED;
        dtv[modid].is_static = 0;
      }
      if (modid == req_modid) the_map = map;
    }
    total += cnt;
  }
  dtv[0].counter = new_gen;
  return the_map;
}

extern "C" void *__tls_get_addr(dl_tls_index *ti) {
  dl_dtv_entry *dtv = thread_dtv();
  dl_module *map = nullptr;
  if (dtv[0].counter != _dl_tls_generation) {
    map = _dl_update_slotinfo(ti->ti_module);
    // The update may have moved the DTV to new memory.
    dtv = thread_dtv();
  }
  void *p = dtv[ti->ti_module].pointer;
  if (p == DL_TLS_UNALLOCATED) {
    if (!map) map = slot_module(ti->ti_module);
    if (map->l_tls_offset != 0) {
      // A module placed in the static area has its block there in every thread (set up when
      // it was placed, or when the thread was made); catching up with the generation only
      // reset the entry.
      p = static_cast<char *>(_dl_tls_thread_pointer()) + map->l_tls_offset;
      dtv[ti->ti_module].is_static = 1;
    } else {
      // From now on a thread holds a block outside the static area, so _dl_try_allocate_static_tls
      // must refuse this module: a static offset would give that thread a second copy of its
      // variables.
      map->l_tls_forced_dynamic = 1;
      p = allocate_and_init(map);
      dtv[ti->ti_module].is_static = 0;
    }
    dtv[ti->ti_module].pointer = p;
  }
  return static_cast<char *>(p) + ti->ti_offset;
}

extern "C" void *_dl_tlsdesc_dynamic_slow(dl_tls_index *ti) { return __tls_get_addr(ti); }

extern "C" void _dl_add_to_slotinfo(dl_module *map) {
  dl_slotinfo_list *listp = _dl_tls_dtv_slotinfo_list, *prevp = nullptr;
  size_t idx = map->l_tls_modid;
  while (listp && idx >= listp->len) {
    idx -= listp->len;
    prevp = listp;
    listp = listp->next;
  }
  if (!listp) {
    // The list grows by one chunk at a time, so a new ID may lie at most one past the last slot.
    DL_TLS_ASSERT("_dl_add_to_slotinfo", 945, idx == 0);
    listp = new_slotinfo_chunk(DL_TLS_SLOTINFO_SURPLUS);
    if (!listp) {
      ++_dl_tls_generation;
      _dl_dprintf(2, "cannot create TLS data structures: ABORT\n");
      _dl_halt();
    }
    if (prevp)
      prevp->next = listp;
    else
      _dl_tls_dtv_slotinfo_list = listp;
  }
  listp->slotinfo[idx].map = map;
  // Raising the global generation makes existing DTVs differ from it, which sends their threads'
  // next __tls_get_addr into _dl_update_slotinfo.
  listp->slotinfo[idx].gen = ++_dl_tls_generation;
}

extern "C" void _dl_nothread_init_static_tls(dl_module *map) {
  dl_dtv_entry *dtv = thread_dtv();
  if (map->l_tls_modid > dtv[-1].counter) {
    _dl_dprintf(2, "map->l_tls_modid <= dtv[-1].counter FAILED!\n");
    _dl_halt();
  }
  void *dest = static_cast<char *>(_dl_tls_thread_pointer()) + map->l_tls_offset;
  dtv[map->l_tls_modid].pointer = dest;
  dtv[map->l_tls_modid].is_static = 1;
  init_block(dest, map);
}

// Returns 0 once the module has a static offset, or -1 with nothing changed. Stricter alignment
// than the area's own is refused, because threads' storage is only aligned that far. With 100
// bytes used, alignment 16 and size 40, the offset is 112 and the used size becomes 152.
extern "C" int _dl_try_allocate_static_tls(dl_module *map) {
  if (map->l_tls_forced_dynamic || map->l_tls_align > _dl_tls_static_align) return -1;
  size_t offset = round_up(_dl_tls_static_used, map->l_tls_align);
  if (offset + map->l_tls_blocksize > _dl_tls_static_size) return -1;
  _dl_tls_static_used = offset + map->l_tls_blocksize;
  map->l_tls_offset = static_cast<ptrdiff_t>(offset);
  if (map->state_flags & DL_STATE_RELOCATED) {
    // Catching up first grows the DTV if needed; _dl_nothread_init_static_tls halts when the ID
    // has no entry.
    if (thread_dtv()[0].counter != _dl_tls_generation) _dl_update_slotinfo(map->l_tls_modid);
    _dl_init_static_tls(map);
  } else {
    // Relocation may still alter the initial image, so copying it now could give stale contents.
    map->l_tls_needs_init = 1;
  }
  return 0;
}

// For uses that need a fixed offset from the thread pointer: there is no dynamic fallback, so
// failure halts.
extern "C" ptrdiff_t _dl_tls_static_offset(dl_module *map) {
  if (map->l_tls_offset == 0 && _dl_try_allocate_static_tls(map) != 0) {
    _dl_dprintf(2, "cannot allocate memory in static TLS block");
    _dl_halt();
  }
  return map->l_tls_offset;
}
