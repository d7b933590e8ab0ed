// The fixture library of the C++ tests: throws to and catches from the program.
#include "cxx_fixture.h"

#include <stdio.h>
#include <string.h>

namespace {

// Makes unwinding visible to the caller: the count rises only if this library's cleanup code runs,
// whether the scope ends normally or by an exception.
struct Counted_cleanup {
  int *count;
  ~Counted_cleanup() { ++*count; }
};

}  // namespace

void fx_set_detail(Vq::Runtime_error &e, char const *detail) {
  // strncpy leaves no terminator when detail fills the space, so the last byte is kept back and
  // zeroed by hand.
  strncpy(e.extra, detail, sizeof e.extra - 1);
  e.extra[sizeof e.extra - 1] = 0;
}

void fx_throw_int(int v) { throw v; }

void fx_throw_derived(int v) { throw Fx_derived(v); }

void fx_throw_runtime_error(char const *detail) {
  Vq::Runtime_error e;
  fx_set_detail(e, detail);
  throw e;
}

void fx_call_through(void (*fn)(), int *cleanups) {
  // There is no catch here: an exception from fn passes on to the caller, after c has been
  // destroyed on the way.
  Counted_cleanup c{cleanups};
  fn();
}

int fx_catch_base(void (*fn)()) {
  try {
    // Catching by base reference also takes an Fx_derived; an exception of another type, such as
    // an int, leaves this function uncaught.
    fn();
  } catch (Fx_base const &b) {
    return b.value;
  }
  return -1;
}

std::type_info const &fx_type_of_runtime_error() { return typeid(Vq::Runtime_error); }
std::type_info const &fx_type_of_base_exception() { return typeid(Vq::Base_exception); }
std::type_info const &fx_type_of_exception_tracer() { return typeid(Vq::Exception_tracer); }
std::type_info const &fx_type_of_derived() { return typeid(Fx_derived); }

namespace {

struct Fx_tls {
  int value = 0;
  ~Fx_tls() { printf("~Fx_tls %d\n", value); }
};

thread_local Fx_tls fx_tls;

}  // namespace

void fx_tls_set(int v) { fx_tls.value = v; }
