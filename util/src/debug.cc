/*
 * Prints debug messages through the weak hook, sending the prefix and the message in separate
 * calls.
 */
#include <orvel/util/debug.hpp>

namespace Orvel::Util {

unsigned long Dbg::level = 1;

namespace {
int out(char const *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = orvel_util_dbg_vprintf(fmt, ap);
  va_end(ap);
  return n;
}
}  // namespace

int Dbg::printf_impl(char const *fmt, ...) const noexcept {
  if (!orvel_util_dbg_vprintf)
    return 0;
  if (component && is_active()) {
    if (subsystem)
      out("%s[%s]: ", component, subsystem);
    else
      out("%s: ", component);
  }
  va_list ap;
  va_start(ap, fmt);
  // The result covers the message alone, without the prefix, which is all that is_active()
  // controls here.
  int n = orvel_util_dbg_vprintf(fmt, ap);
  va_end(ap);
  return n;
}

}  // namespace Orvel::Util
