/* The thread library's two signal calls. Its restart, cancel and debug signal numbers carry
   no signals on this system; pthread_sigmask only keeps them out of the program's masks. */
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <vq/sys/kobj.h>
#include <vq/sys/types.h>
#include <vq/sys/utcb.h>

extern int __pthread_sig_restart;
extern int __pthread_sig_cancel;
extern int __pthread_sig_debug;

enum { SIG_LAST = 64 };

static void mask_add(unsigned long *m, int sig) {
  if (sig >= 1 && sig <= SIG_LAST) *m |= 1UL << (sig - 1);
}

static void mask_del(unsigned long *m, int sig) {
  if (sig >= 1 && sig <= SIG_LAST) *m &= ~(1UL << (sig - 1));
}

int pthread_sigmask(int how, const sigset_t *set, sigset_t *old) {
  sigset_t copy;
  const sigset_t *use = NULL;
  if (set) {
    int restart = __pthread_sig_restart, cancel = __pthread_sig_cancel, debug = __pthread_sig_debug;
    __sigemptyset(&copy);
    copy.__val[0] = set->__val[0];
    switch (how) {
      case SIG_BLOCK:
        mask_del(&copy.__val[0], cancel);
        if (debug > 0) mask_del(&copy.__val[0], debug);
        break;
      case SIG_UNBLOCK:
        mask_del(&copy.__val[0], restart);
        break;
      case SIG_SETMASK:
        mask_add(&copy.__val[0], restart);
        mask_del(&copy.__val[0], cancel);
        if (debug > 0) mask_del(&copy.__val[0], debug);
        break;
      default:
        break;
    }
    use = &copy;
  }
  if (sigprocmask(how, use, old) == -1) return errno;
  return 0;
}

/* Raises an exception in the thread; the signal server (or the kernel's exception handling)
   decides what becomes of it. The signal number itself is not transmitted. Like every POSIX
   thread function it returns the error number and leaves errno alone. */
int pthread_kill(pthread_t thread, int sig) {
  if (sig < 0 || sig > SIG_LAST) return EINVAL;
  vq_cap_idx_t cap = pthread_vq_cap(thread);
  if (vq_is_invalid_cap(cap)) return ESRCH;
  /* Signal 0 only asks whether the thread exists. */
  if (sig == 0) return 0;
  long r = vq_thread_ex_regs(cap, VQ_THREAD_EX_REGS_TRIGGER_EXCEPTION, ~(vq_umword_t)0, ~(vq_umword_t)0,
                             vq_utcb_wrap());
  return r != 0 ? EINVAL : 0;
}
