// The debug and error channels. Output goes through vfprintf to standard output; the C
// library provides both (a test runtime may stand in with its own).
#include <orvel/util/debug.hpp>

extern "C" {
struct __STDIO_FILE_STRUCT;
extern __STDIO_FILE_STRUCT* stdout;
int vfprintf(__STDIO_FILE_STRUCT* stream, char const* fmt, va_list ap);
}

namespace Orvel::Util {

unsigned long Dbg::level = 1;
char const* const Err::levels[2] = {"ERROR: ", "FATAL: "};

namespace {

// Declared apart from its definition because GCC takes a trailing format attribute only on a
// declaration; with it, the arguments of calls to out are checked against the format.
int out(char const* fmt, ...) __attribute__((format(printf, 1, 2)));
int out(char const* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(stdout, fmt, ap);
  va_end(ap);
  return n;
}

}  // namespace

// A null component means no prefix. With component "net" and subsystem "rx" the line starts
// "net[rx]: ", without a subsystem "net: ".
void Dbg::tag() const noexcept {
  if (!component || !is_active())
    return;
  if (subsystem)
    out("%s[%s]: ", component, subsystem);
  else
    out("%s: ", component);
}

// Unlike printf, this prints without testing is_active: on an inactive channel tag stays silent
// but the message still goes out, so the caller has to test first.
int Dbg::printf_impl(char const* fmt, ...) const noexcept {
  tag();
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(stdout, fmt, ap);
  va_end(ap);
  return n;
}

int Dbg::cprintf_impl(char const* fmt, ...) const noexcept {
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(stdout, fmt, ap);
  va_end(ap);
  return n;
}

// The count returned covers the message alone, not the prefix from tag; an inactive channel gives
// 0.
int Dbg::printf(char const* fmt, ...) const noexcept {
  if (!is_active())
    return 0;
  tag();
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(stdout, fmt, ap);
  va_end(ap);
  return n;
}

int Dbg::cprintf(char const* fmt, ...) const noexcept {
  if (!is_active())
    return 0;
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(stdout, fmt, ap);
  va_end(ap);
  return n;
}

int Err::printf(char const* fmt, ...) const noexcept {
  // Every severity but Fatal reads as "ERROR: ". No level is tested here, so errors print whatever
  // Dbg::level is.
  char const* sev = levels[severity == Fatal ? 1 : 0];
  if (component)
    out("%s: %s", component, sev);
  else
    out("%s", sev);
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(stdout, fmt, ap);
  va_end(ap);
  return n;
}

int Err::cprintf(char const* fmt, ...) const noexcept {
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(stdout, fmt, ap);
  va_end(ap);
  return n;
}

}  // namespace Orvel::Util
