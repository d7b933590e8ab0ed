/* What GCC's C++ support library and unwinder expect from a C library beyond the usual:
   auxiliary-vector lookup, the single-thread flag, thread-exit destructors, and the raw
   system-call entry (which this kernel does not have). */
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <ldso/dl_module.h>

extern dl_auxv_pair _dl_auxvt[DL_AUXVT_COUNT];

/* An entry whose type word differs from its index is absent. */
unsigned long __getauxval(unsigned long type) {
  if (type < DL_AUXVT_COUNT && _dl_auxvt[type].type == type) return _dl_auxvt[type].value;
  return 0;
}

unsigned long getauxval(unsigned long type) {
  if (type < DL_AUXVT_COUNT && _dl_auxvt[type].type == type) return _dl_auxvt[type].value;
  errno = ENOENT;
  return 0;
}

/* True until a second thread is created. */
char __libc_single_threaded = 1;

extern int __cxa_atexit(void (*fn)(void *), void *arg, void *dso);

/* Destructors of thread-local objects. Only the initial thread exists so far, and its
   thread-local objects live until the program ends: they run with the exit handlers. */
int __cxa_thread_atexit_impl(void (*dtor)(void *), void *obj, void *dso) {
  return __cxa_atexit(dtor, obj, dso);
}

/* There are no numbered system calls on this kernel. */
long syscall(long number, ...) {
  (void)number;
  errno = ENOSYS;
  return -1;
}
