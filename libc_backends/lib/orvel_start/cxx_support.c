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
static int present(unsigned long type) {
  return type < DL_AUXVT_COUNT && _dl_auxvt[type].type == type;
}

unsigned long __getauxval(unsigned long type) { return present(type) ? _dl_auxvt[type].value : 0; }

unsigned long getauxval(unsigned long type) {
  if (present(type)) return _dl_auxvt[type].value;
  errno = ENOENT;
  return 0;
}

/* True until a second thread is created. */
char __libc_single_threaded = 1;

/* Destructors of the calling thread's thread-local objects, most recent first. They all
   run before any static destructor: exit runs them first, and so will a thread's end. */
struct thread_dtor {
  void (*fn)(void *);
  void *obj;
  struct thread_dtor *next;
};

static __thread struct thread_dtor *thread_dtors;

int __cxa_thread_atexit_impl(void (*dtor)(void *), void *obj, void *dso) {
  (void)dso; /* modules are never unloaded */
  struct thread_dtor *d = malloc(sizeof *d);
  if (!d) return -1;
  d->fn = dtor;
  d->obj = obj;
  d->next = thread_dtors;
  thread_dtors = d;
  return 0;
}

/* A destructor may register further ones; they run too. */
attribute_hidden void __libc_run_thread_dtors(void) {
  while (thread_dtors) {
    struct thread_dtor *d = thread_dtors;
    thread_dtors = d->next;
    d->fn(d->obj);
    free(d);
  }
}

/* There are no numbered system calls on this kernel. The one GCC's C++ guards make, the
   futex (98 on AArch64), the thread library serves, so that racing guards block. */
extern long __pthread_futex(int *addr, int op, int value, const void *timeout)
    __attribute__((visibility("hidden")));

long syscall(long number, ...) {
  if (number == 98) {
    va_list ap;
    va_start(ap, number);
    int *addr = va_arg(ap, int *);
    int op = va_arg(ap, int);
    int value = va_arg(ap, int);
    const void *timeout = va_arg(ap, const void *);
    va_end(ap);
    long r = __pthread_futex(addr, op, value, timeout);
    if (r >= 0) return r;
    errno = (int)-r;
    return -1;
  }
  errno = ENOSYS;
  return -1;
}
