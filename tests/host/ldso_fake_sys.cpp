/*
 * Stands in for the operating system beneath the loader's core. install() points _dl_sys at three
 * functions that log each call in fake_sys; written text is read back through output(), and mapped
 * pages come from the host heap. Pages stay listed in live until fake_munmap or uninstall() frees
 * them, so pointers into them are valid only that long.
 */
#include "ldso_fake_sys.hpp"

#include <cstdlib>
#include <cstring>

Fake_sys fake_sys;

extern "C" void _dl_halt(void) { throw Dl_halted{}; }

namespace {

long fake_write(int fd, const void *buf, unsigned long len) {
  fake_sys.writes.push_back({fd, std::string(static_cast<const char *>(buf), len)});
  if (fake_sys.on_write) fake_sys.on_write();
  return static_cast<long>(len);
}

void *fake_mmap(void *addr, unsigned long len, int prot, int flags, int fd, long) {
  if (fake_sys.fail_mmaps > 0) {
    --fake_sys.fail_mmaps;
    fake_sys.mmaps.push_back({len, prot, flags, fd, DL_MAP_FAILED});
    return DL_MAP_FAILED;
  }
  // aligned_alloc gets a multiple of the alignment: 5000 bytes become 8192.
  unsigned long rounded = (len + 4095) & ~4095UL;
  void *p = std::aligned_alloc(4096, rounded);
  std::memset(p, 0xaa, rounded);  // fresh pages are not assumed to be zero by the heap
  (void)addr;
  fake_sys.mmaps.push_back({len, prot, flags, fd, p});
  fake_sys.live[p] = len;
  return p;
}

int fake_munmap(void *addr, unsigned long len) {
  fake_sys.munmaps.push_back({addr, len});
  auto it = fake_sys.live.find(addr);
  // Only the start address of a live mapping is freed, whatever length is given.
  if (it != fake_sys.live.end()) {
    std::free(addr);
    fake_sys.live.erase(it);
  }
  return 0;
}

}  // namespace

void Fake_sys::install() {
  // Clears what a test that ended early left behind.
  uninstall();
  _dl_sys = {fake_write, fake_mmap, fake_munmap};
  _dl_debug_file = 2;
  _dl_progname = "libloader.so";
  _dl_malloc_function = nullptr;
  _dl_calloc_function = nullptr;
  _dl_realloc_function = nullptr;
  _dl_free_function = nullptr;
  _dl_memalign_function = nullptr;
  _dl_setup_malloc(nullptr);
}

void Fake_sys::uninstall() {
  for (auto &[p, len] : live) std::free(p);
  live.clear();
  writes.clear();
  mmaps.clear();
  munmaps.clear();
  fail_mmaps = 0;
  on_write = nullptr;
  _dl_sys = {nullptr, nullptr, nullptr};
  _dl_host_utcb = nullptr;
}

std::string Fake_sys::output(int fd) const {
  std::string s;
  for (auto &w : writes)
    if (fd < 0 || w.fd == fd) s += w.text;
  return s;
}
