// A library the C++ dlopen test loads at run time: it throws through its own frames.
#include "cxx_thrown.h"

extern "C" void thrower_throw(int v) {
  if (v < 0) throw v;
  throw Thrown(v);
}

// A function-local static object: its destructor is registered with __cxa_atexit for this
// library, so it must run when the library is unloaded, and never after.
#include <cstdio>

namespace {
struct Noisy {
  int value = 5;
  ~Noisy() { std::printf("thrower static destroyed\n"); }
};
}  // namespace

extern "C" int thrower_static() {
  static Noisy n;
  return n.value;
}
