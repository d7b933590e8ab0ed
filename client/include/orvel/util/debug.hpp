// Diagnostic channels: a component prefix in front of debug and error messages, and one
// global switch for debug output. Everything goes to standard output with vfprintf.
#pragma once
#include <stdarg.h>

namespace Orvel::Util {

class Dbg {
public:
  unsigned long mask;
  char const* component;  // may be null: no prefix
  char const* subsystem;  // may be null

  static unsigned long level;  // global switch, initially 1

  constexpr Dbg(unsigned long mask = 1, char const* component = nullptr, char const* subsystem = nullptr) noexcept
      : mask(mask), component(component), subsystem(subsystem) {}

  bool is_active() const noexcept { return (mask & level) != 0; }

  // Prefix, then the message; the result counts the message's characters. Callers test
  // is_active() first (printf below does).
  int printf_impl(char const* fmt, ...) const noexcept __attribute__((format(printf, 2, 3)));
  // The message alone.
  int cprintf_impl(char const* fmt, ...) const noexcept __attribute__((format(printf, 2, 3)));
  // The prefix alone: "component[subsystem]: " or "component: "; nothing without a
  // component or while the channel is off.
  void tag() const noexcept;

  int printf(char const* fmt, ...) const noexcept __attribute__((format(printf, 2, 3)));
  int cprintf(char const* fmt, ...) const noexcept __attribute__((format(printf, 2, 3)));
};

static_assert(sizeof(Dbg) == 24, "Dbg: mask, component, subsystem");

class Err {
public:
  enum Level : int { Normal = 0, Fatal = 1 };

  int severity;
  char const* component;

  static char const* const levels[2];  // "ERROR: ", "FATAL: "

  constexpr Err(Level severity = Normal, char const* component = nullptr) noexcept
      : severity(severity), component(component) {}

  // "component: ERROR: " (or FATAL), then the message; the result counts the message's
  // characters.
  int printf(char const* fmt, ...) const noexcept __attribute__((format(printf, 2, 3)));
  int cprintf(char const* fmt, ...) const noexcept __attribute__((format(printf, 2, 3)));
};

static_assert(sizeof(Err) == 16, "Err: severity, component");

}  // namespace Orvel::Util
