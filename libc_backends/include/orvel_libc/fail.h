/* The failure convention of the C backends: errno := e, result -1. */
#pragma once
#include <errno.h>

static inline int fail(int e) {
  errno = e;
  return -1;
}
