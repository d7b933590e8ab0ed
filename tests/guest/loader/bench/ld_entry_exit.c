/* A program that ends as soon as it is entered: the same few instructions and one exit
   notification whether the loader started it or the launcher did, so the difference of the
   two runs is the loader's work from its entry to the program's. */
#include <vq/sys/env.h>
#include <vq/sys/msgtag.h>
#include <vq/sys/syscall.h>
#include <vq/sys/utcb.h>

__asm__(".text\n.globl _start\n.type _start,%function\n_start:\n  mov x0, sp\n  bl entry\n");

/* Its own kernel entry: a program that imports nothing, so the figure holds no lookup. */
vq_umword_t __vq_sys_syscall(vq_umword_t tag, vq_umword_t zero, vq_umword_t dest, vq_umword_t timeout) {
  register vq_umword_t x0 __asm__("x0") = tag;
  register vq_umword_t x1 __asm__("x1") = zero;
  register vq_umword_t x2 __asm__("x2") = dest;
  register vq_umword_t x3 __asm__("x3") = timeout;
  __asm__ volatile("svc #0" : "+r"(x0), "+r"(x1), "+r"(x2), "+r"(x3) : : "memory");
  return x0;
}

__attribute__((used, noreturn)) void entry(vq_umword_t *sp) {
  vq_umword_t *p = sp + 1 + sp[0] + 1;
  while (*p) ++p;
  orvel_env_record *env = 0;
  for (++p; p[0]; p += 2)
    if (p[0] == VQ_AT_ENV) env = (orvel_env_record *)p[1];
  vq_utcb_t *u;
  __asm__ volatile("mrs %0, tpidrro_el0" : "=r"(u));
  u->mr[0] = 0; /* signal */
  u->mr[1] = 0; /* the program ended */
  u->mr[2] = 0; /* status */
  u->bdr = 0;
  u->br[0] = 0;
  vq_ipc_call(env->parent, vq_msgtag(VQ_PROTO_PARENT, 3, 0, 0));
  for (;;) vq_ipc_sleep(VQ_TIMEOUT_NEVER);
}
