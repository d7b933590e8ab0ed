/* The end of a program: _exit reports the status to the parent and blocks for good;
   abort is _exit(127); raise traps. */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <vq/sys/env.h>
#include <vq/sys/ipc.h>
#include <vq/sys/msgtag.h>
#include <vq/sys/syscall.h>
#include <vq/sys/utcb.h>

extern orvel_env_record *orvel_global_env;

libc_hidden_proto(_exit)
libc_hidden_proto(abort)
libc_hidden_proto(raise)

void __orvel_block_forever(void) {
  for (;;) vq_ipc_sleep(VQ_TIMEOUT_NEVER);
}

__attribute__((weak)) void _exit(int status) {
  orvel_env_record *env = orvel_global_env;
  if (env && !vq_is_invalid_cap(env->parent)) {
    vq_utcb_t *u = vq_utcb_wrap();
    u->mr[0] = 0;                                  /* parent protocol: signal */
    u->mr[1] = 0;                                  /* signal 0: the program ended */
    u->mr[2] = (vq_umword_t)(long)status;          /* sign-extended */
    u->bdr = 0;
    u->br[0] = 0;
    vq_ipc_call(env->parent, vq_msgtag(VQ_PROTO_PARENT, 3, 0, 0));
  }
  __orvel_block_forever();
  __builtin_unreachable();
}
libc_hidden_def(_exit)

__attribute__((weak)) void _Exit(int status) { _exit(status); }

void abort(void) { _exit(127); }
libc_hidden_def(abort)

int raise(int sig) {
  (void)sig;
  __asm__ volatile("brk #1000" ::: "memory");
  return 0;
}
libc_hidden_def(raise)
