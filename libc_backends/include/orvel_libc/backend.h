/* Shared helpers of the C++ backends: the VFS object, errno, and the hidden aliases by
   which the portable C library's own objects call a backend. */
#pragma once
#include <vq/orvel_vfs/vfs.h>

extern "C" int *__errno_location(void);

namespace Orvel::Libc {

inline Orvel::Vfs::Vfs_ops *vfs() { return orvel_env_posix_vfs_ops; }

// An operation's result r: r < 0 is a negative error number, stored in errno (the call
// then returns fail); otherwise r itself.
template <typename T>
inline T result(long r, T fail = T(-1)) {
  if (r < 0) {
    *__errno_location() = int(-r);
    return fail;
  }
  return T(r);
}

inline long set_errno(int e) {
  *__errno_location() = e;
  return -1;
}

}  // namespace Orvel::Libc

// The hidden alias __GI_name of an extern "C" function defined in the same file.
#define ORVEL_LIBC_HIDDEN_ALIAS(name) \
  extern "C" __typeof(name) __GI_##name __attribute__((alias(#name), visibility("hidden")))
