// Terminate handlers a program may install with std::set_terminate: the address termination
// was requested from and, with an exception in flight, its type and message. No backtrace
// is printed despite the names.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include "cxx_abi.h"
#include "vq_exceptions.h"

// The vtable pointer takes 8 bytes and the tracer 176 (21 pointers, an int, padding), which puts
// extra at 184; report reads it from objects other modules built.
static_assert(__builtin_offsetof(Vq::Runtime_error, extra) == 184, "detail text at 184");

namespace {

// Digits are collected lowest first and printed in reverse: 0x1a2 is stored as 2, a, 1. Null
// prints no digits.
void put_address(void *address) {
  char digits[17];
  int n = 0;
  for (unsigned long v = reinterpret_cast<unsigned long>(address); v; v >>= 4)
    digits[n++] = "0123456789abcdef"[v & 15];
  while (n) fputc(digits[--n], stderr);
}

[[noreturn]] void report(bool &entered, void *from) {
  // An exception escaping str or what below can bring termination back here; aborting ends the
  // recursion.
  if (entered) {
    fputs("terminate called recursively\n", stderr);
    abort();
  }
  entered = true;
  std::type_info *type = __cxxabiv1::__cxa_current_exception_type();
  fputs("terminate called from 0x", stderr);
  put_address(from);
  if (!type) {
    fputs(" without an active exception\n", stderr);
    abort();
  }
  char const *name = type->name();
  // Only status 0 yields a demangled buffer, which must be freed; otherwise the raw name is
  // printed.
  int status = -1;
  char *demangled = __cxxabiv1::__cxa_demangle(name, nullptr, nullptr, &status);
  fputs(" after throwing an instance of '", stderr);
  fputs(status == 0 ? demangled : name, stderr);
  fputs("'\n", stderr);
  if (status == 0) free(demangled);
  // Rethrowing lets the catch clauses sort the exception by type. Runtime_error comes before its
  // base, which would otherwise take it and drop the detail text. A thrown int reaches the last
  // clause and prints no message.
  try {
    throw;
  } catch (Vq::Runtime_error const &e) {
    fputs("  what: ", stderr);
    fputs(e.str(), stderr);
    fputs(": ", stderr);
    fputs(e.extra, stderr);
    fputc('\n', stderr);
  } catch (Vq::Base_exception const &e) {
    fputs("  what: ", stderr);
    fputs(e.str(), stderr);
    fputc('\n', stderr);
  } catch (std::exception const &e) {
    fputs("  what():  ", stderr);
    fputs(e.what(), stderr);
    fputc('\n', stderr);
  } catch (...) {
  }
  abort();
}

// The caller's address without pointer-authentication bits.
inline void *caller(void *ra) { return __builtin_extract_return_addr(ra); }

// One flag per handler, so each notices only its own re-entry.
bool exc_entered = false;
bool no_exc_entered = false;

}  // namespace

namespace std::Vq {

[[noreturn]] __attribute__((noinline)) void terminate_handler_exc_backtrace() {
  report(exc_entered, caller(__builtin_return_address(0)));
}

[[noreturn]] __attribute__((noinline)) void terminate_handler_no_exc_backtrace() {
  report(no_exc_entered, caller(__builtin_return_address(0)));
}

}  // namespace std::Vq
