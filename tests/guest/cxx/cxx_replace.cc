// A C++ program with its own operator new and delete and its own malloc and free: what
// libsupc++.so allocates must reach them. Its array and nothrow forms call the replaceable
// single-object forms (which stay preemptible in libsupc++.so, whatever it binds locally), and
// the exception objects it allocates come from malloc (preemptible in libc.so). Built without
// PIC, the program holds copies of the type records it names (copy relocations), while
// libsupc++.so binds its own records locally: a std::bad_alloc thrown there (by the aligned
// operator new, which the program leaves alone) must still be caught here, since type records
// are matched by name.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <new>

namespace {
alignas(16) char arena[1 << 16];
size_t used;
volatile int mallocs, frees, news, deletes;
}  // namespace

extern "C" void *malloc(size_t n) {
  ++mallocs;
  size_t need = (n + 15) / 16 * 16;
  if (need > sizeof arena - used) return nullptr;
  void *p = arena + used;
  used += need;
  return p;
}
extern "C" void free(void *p) {
  if (p) ++frees;
}
extern "C" void *calloc(size_t n, size_t size) {
  void *p = malloc(n * size);
  if (p) memset(p, 0, n * size);
  return p;
}

void *operator new(size_t n) {
  ++news;
  if (void *p = malloc(n)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
  if (p) ++deletes;
}
void operator delete(void *p, size_t) noexcept { operator delete(p); }

char *volatile sink;
volatile size_t huge = size_t{1} << 60;

int main() {
  int n0 = news;
  sink = new (std::nothrow) char[24];  // libsupc++: new[](size, nothrow) -> new[] -> new
  int n1 = news;
  delete[] sink;  // libsupc++: delete[] -> delete
  int d1 = deletes;
  sink = new char;
  delete sink;
  int m0 = mallocs, f0 = frees;
  int caught = 0;
  try {
    throw 42;  // libsupc++: __cxa_allocate_exception -> malloc
  } catch (int v) {
    caught = v;
  }
  int bad_alloc = 0;
  try {
    sink = static_cast<char *>(operator new(huge, std::align_val_t{64}));  // libsupc++ throws
  } catch (std::bad_alloc const &) {
    bad_alloc = 1;
  }
  printf("nothrow array new %d, array delete %d, new and delete %d %d, exception malloc %d free %d, "
         "caught %d, aligned bad_alloc %d\n",
         n1 - n0, d1, news - n1, deletes - d1, mallocs > m0, frees > f0, caught, bad_alloc);
  return 0;
}
