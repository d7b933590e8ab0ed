// The loader's private heap: a bump allocator over anonymous regions that serves the
// loader until the C library is initialised; the hooks then forward every request to it.
// Nothing is ever given back, so there is no bookkeeping beyond the current region.
#include <ldso/dl_core.h>

extern "C" {
unsigned long _dl_pagesize = 4096;
const char *_dl_progname = "libloader.so";
void *(*_dl_malloc_function)(size_t size) = nullptr;
void *(*_dl_calloc_function)(size_t count, size_t size) = nullptr;
void *(*_dl_realloc_function)(void *p, size_t size) = nullptr;
void (*_dl_free_function)(void *p) = nullptr;
void *(*_dl_memalign_function)(size_t alignment, size_t size) = nullptr;
}

namespace {

// Addresses as integers: the state starts as "a full page at 0", which no pointer may be.
uintptr_t region_start = 0;
uintptr_t next_free = 4096;

[[noreturn]] void out_of_memory() {
  _dl_dprintf(2, "%s: mmap of a spare page failed!\n", _dl_progname);
  _dl_halt();
}

// A region for a request of `size` bytes: a page for small ones, exactly `size` otherwise.
void new_region(size_t size) {
  size_t len = size < _dl_pagesize ? _dl_pagesize : size;
  void *p = _dl_sys.mmap ? _dl_sys.mmap(nullptr, len, DL_PROT_READ | DL_PROT_WRITE,
                                        DL_MAP_PRIVATE | DL_MAP_ANONYMOUS, -1, 0)
                         : DL_MAP_FAILED;
  if (p == DL_MAP_FAILED) out_of_memory();
  region_start = next_free = reinterpret_cast<uintptr_t>(p);
}

// Whether `size` more bytes fit the current region's first page. A region larger than a
// page is used up by the request it was made for.
bool fits(size_t size) {
  const size_t used = next_free - region_start;
  return used <= _dl_pagesize && size <= _dl_pagesize - used;
}

void *take(size_t size) {
  uintptr_t r = next_free;
  next_free = (next_free + size + 7) & ~uintptr_t(7);
  return reinterpret_cast<void *>(r);
}

void *bump(size_t size) {
  if (!fits(size)) new_region(size);
  return take(size);
}

}  // namespace

extern "C" void _dl_setup_malloc(const dl_auxv_pair *auxvt) {
  unsigned long page = 0;
  if (auxvt && auxvt[DL_AT_PAGESZ].type == DL_AT_PAGESZ) page = auxvt[DL_AT_PAGESZ].value;
  _dl_pagesize = page ? page : 4096;
  region_start = 0;
  next_free = _dl_pagesize;
}

extern "C" void *_dl_malloc(size_t size) {
  if (_dl_malloc_function) return _dl_malloc_function(size);
  return bump(size);
}

extern "C" void *_dl_calloc(size_t count, size_t size) {
  if (_dl_calloc_function) return _dl_calloc_function(count, size);
  size_t n;
  if (__builtin_mul_overflow(count, size, &n)) out_of_memory();
  void *p = _dl_malloc(n);
  return _dl_memset(p, 0, n);
}

extern "C" void *_dl_realloc(void *p, size_t size) {
  if (_dl_realloc_function) return _dl_realloc_function(p, size);
  return nullptr;
}

extern "C" void _dl_free(void *p) {
  if (_dl_free_function) _dl_free_function(p);
}

extern "C" void *_dl_memalign(size_t alignment, size_t size) {
  if (_dl_memalign_function) return _dl_memalign_function(alignment, size);
  // No power of two lies above the top bit.
  if (alignment > (~static_cast<size_t>(0) >> 1) + 1) out_of_memory();
  size_t align = 1;
  while (align < alignment) align <<= 1;
  size_t filler = (0 - next_free) & (align - 1);
  if (size <= ~static_cast<size_t>(0) - filler && fits(filler + size)) {
    if (filler) take(filler);
    return take(size);
  }
  // The block needs a fresh region; mmap aligns it to a page, and a larger alignment is
  // met by over-allocating and skipping to the boundary.
  size_t extra = align > _dl_pagesize ? align : 0;
  if (size > ~static_cast<size_t>(0) - extra) out_of_memory();
  new_region(size + extra);
  filler = (0 - next_free) & (align - 1);
  if (filler) take(filler);
  return take(size);
}
