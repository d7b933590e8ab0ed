/* Failure paths of the stack protector and the bounds-checking string functions: the
   message goes to descriptor 2 in four unbuffered writes, then the thread stalls, waking
   about once a millisecond; the parent is not told. */
#include <string.h>
#include <unistd.h>
#include <stdint.h>
#include <vq/sys/ipc.h>
#include <vq/sys/msgtag.h>
#include <vq/sys/syscall.h>
#include <ldso/dl_module.h>

extern const char *__uclibc_progname;

static void put(const char *s) { write(2, s, strlen(s)); }

static void __attribute__((noreturn)) stall(void) {
  for (;;)
    vq_ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_RECV, 0x2402);
}

static void __attribute__((noreturn)) fail(const char *what, const char *name) {
  put(what);
  put(name);
  put(" terminated");
  put("()\n");
  stall();
}

void __stack_chk_fail(void) { fail("stack smashing detected: ", __uclibc_progname); }

void __chk_fail(void) { fail("buffer overflow detected: ", __uclibc_progname); }

void __stack_smash_handler(const char *func) {
  put(__uclibc_progname);
  put(": stack smashing attack in function ");
  put(func);
  put("()\n");
  stall();
}

uintptr_t _dl_setup_stack_chk_guard(void) { return DL_STACK_CHK_GUARD; }
