// What the C++ test program and its fixture library share: a small exception hierarchy
// (its type records are emitted in both modules and must unify at load time) and the
// library's entry points, each of which throws or catches across the module boundary.
#pragma once
#include <typeinfo>

#include "vq_exceptions.h"

struct Fx_base {
  explicit Fx_base(int v) : value(v) {}
  virtual ~Fx_base() {}
  virtual int kind() const { return 1; }
  int value;
};

struct Fx_derived : Fx_base {
  explicit Fx_derived(int v) : Fx_base(v) {}
  int kind() const override { return 2; }
};

// Sets a Runtime_error's detail text (truncated to fit).
void fx_set_detail(Vq::Runtime_error &e, char const *detail);

[[noreturn]] void fx_throw_int(int v);
[[noreturn]] void fx_throw_derived(int v);
[[noreturn]] void fx_throw_runtime_error(char const *detail);
// Calls fn under an object of the library whose destructor adds one to *cleanups.
void fx_call_through(void (*fn)(), int *cleanups);
// Calls fn and returns the value of the Fx_base it throws, or -1 if it throws nothing.
int fx_catch_base(void (*fn)());
// The library's view of the type records.
std::type_info const &fx_type_of_runtime_error();
std::type_info const &fx_type_of_base_exception();
std::type_info const &fx_type_of_exception_tracer();
std::type_info const &fx_type_of_derived();
// Stores v into the library's thread-local object, whose destructor prints it at exit.
void fx_tls_set(int v);
