// Platform hooks of the loader's core for host tests: writes are recorded, pages come
// from the host heap, and the loader's halt becomes an exception the test can expect.
#pragma once
#include <ldso/dl_core.h>

#include <map>
#include <string>
#include <vector>

struct Dl_halted {};

struct Fake_write {
  int fd;
  std::string text;
};

struct Fake_mmap {
  unsigned long len;
  int prot, flags, fd;
  void *addr;
};

struct Fake_sys {
  std::vector<Fake_write> writes;
  std::vector<Fake_mmap> mmaps;
  std::vector<std::pair<void *, unsigned long>> munmaps;
  std::map<void *, unsigned long> live;
  int fail_mmaps = 0;          // the next this many mmaps fail
  void (*on_write)() = nullptr; // runs inside each write, e.g. to clobber the UTCB

  // Installs the hooks and resets the heap to a fresh state with a 4096-byte page.
  void install();
  // Frees every page still mapped and removes the hooks.
  void uninstall();
  std::string output(int fd = -1) const;
};

extern Fake_sys fake_sys;
