// Debug channel, reduced to what the capability allocator needs: the channel record, the
// global level and printf with the component prefix. Output goes through the weak hook
// orvel_util_dbg_vprintf; without one nothing is printed. The full diagnostic channels
// (Err, cprintf, standard output) replace this.
#pragma once
#include <stdarg.h>

extern "C" int orvel_util_dbg_vprintf(char const *fmt, va_list ap) __attribute__((weak));

namespace Orvel::Util {

struct Dbg {
  unsigned long mask;
  char const *component;  // may be null: no prefix
  char const *subsystem;  // may be null

  static unsigned long level;  // global switch, initially 1

  bool is_active() const noexcept { return (mask & level) != 0; }
  // Prefix, then the message. Callers test is_active() first.
  int printf_impl(char const *fmt, ...) const noexcept __attribute__((format(printf, 2, 3)));
};

static_assert(sizeof(Dbg) == 24, "Dbg: mask, component, subsystem");

}  // namespace Orvel::Util
