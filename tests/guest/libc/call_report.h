/* One line per call for the libc test programs: "what: result", or "what: -1 ENAME" when
   the call failed, so that the host test compares whole outputs. */
#pragma once
#include <errno.h>
#include <stdio.h>

static inline const char *err_name(int e) {
  switch (e) {
  case 0: return "0";
  case EPERM: return "EPERM";
  case ENOENT: return "ENOENT";
  case EBADF: return "EBADF";
  case ENOMEM: return "ENOMEM";
  case EFAULT: return "EFAULT";
  case ENODEV: return "ENODEV";
  case EINVAL: return "EINVAL";
  default: return "?";
  }
}

static inline void report(const char *what, long r) {
  if (r == -1)
    printf("%s: -1 %s\n", what, err_name(errno));
  else
    printf("%s: %ld\n", what, r);
}

#define CALL(what, expr) (errno = 0, report(what, (long)(expr)))
