// A library the C++ dlopen test loads at run time: it throws through its own frames.
#include "cxx_thrown.h"

extern "C" void thrower_throw(int v) {
  if (v < 0) throw v;
  throw Thrown(v);
}
