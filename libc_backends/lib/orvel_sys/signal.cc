// Signals and interval timers. The library keeps no signal state: actions, masks, pending
// sets, alternate stacks and interval timers live in the signal server behind the
// environment's Itas capability, and each call here is one call to it. Without that
// capability the calls fail with ENOSYS.

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <vq/sys/env.h>
#include <vq/sys/kobj.h>
#include <vq/sys/proto/itas.hpp>
#include <vq/sys/syscall.h>
#include <vq/sys/utcb.h>

#pragma GCC diagnostic ignored "-Wmissing-attributes"

extern "C" orvel_env_record *orvel_global_env;

namespace {

namespace Itas = Orvel::Proto::Itas;
namespace Ipc = Vq::Ipc;

// Rights a thread is passed with: the server only needs to read it.
constexpr unsigned Thread_rights = 4;
// The flags word of a sigaction request that only asks for the current action.
constexpr vq_umword_t Query_flags = 0xffffffff;
// The how of a sigprocmask request that only asks for the current mask.
constexpr vq_uint32_t Query_how = vq_uint32_t(-1);

// The signal server, or an invalid selector.
Vq::Cap<void> server() {
  orvel_env_record const *env = orvel_global_env;
  return Vq::Cap<void>(env ? env->itas : VQ_INVALID_CAP);
}

bool have_server() { return server().is_valid(); }

int fail(int e) {
  errno = e;
  return -1;
}

// A stub's result: negative is the error number negated (server refusals, -(2000 + e) for
// IPC errors, -1001 for a bad reply, -1003 for an invalid thread).
int result(long r) { return r < 0 ? fail(int(-r)) : 0; }

Ipc::Cap<Vq::Thread> own_thread() {
  return Ipc::Cap<Vq::Thread>(Vq::Cap<Vq::Thread>(pthread_vq_cap(pthread_self())), Thread_rights);
}

void to_sigset(vq_umword_t bits, sigset_t *set) {
  for (auto &w : set->__val) w = 0;
  set->__val[0] = bits;
}

}  // namespace

extern "C" {

// Set by siginterrupt: the signals whose system calls are not restarted.
sigset_t _sigintr attribute_hidden;

int sigaction(int sig, struct sigaction const *act, struct sigaction *old) {
  if (!have_server()) return fail(ENOSYS);
  Itas::Action a{0, Query_flags, 0, 0};
  if (act)
    a = Itas::Action{vq_umword_t(act->sa_handler), act->sa_flags, vq_umword_t(act->sa_restorer),
                     act->sa_mask.__val[0]};
  Itas::Action o{};
  long r = Itas::sigaction::call(server(), vq_uint32_t(sig), a, o, vq_utcb_wrap());
  if (r < 0) return result(r);
  if (old) {
    old->sa_handler = reinterpret_cast<__sighandler_t>(o.handler);
    old->sa_flags = o.flags;
    old->sa_restorer = reinterpret_cast<void (*)(void)>(o.restorer);
    to_sigset(o.mask, &old->sa_mask);
  }
  return 0;
}
libc_hidden_def(sigaction)

__sighandler_t signal(int sig, __sighandler_t handler) {
  if (!have_server()) {
    fail(ENOSYS);
    return SIG_ERR;
  }
  Itas::Action a{vq_umword_t(handler), SA_RESTART, 0, 0}, o{};
  long r = Itas::sigaction::call(server(), vq_uint32_t(sig), a, o, vq_utcb_wrap());
  if (r < 0) {
    result(r);
    return SIG_ERR;
  }
  return reinterpret_cast<__sighandler_t>(o.handler);
}
libc_hidden_def(signal)

__sighandler_t bsd_signal(int sig, __sighandler_t handler) __attribute__((alias("__GI_signal")));

int sigprocmask(int how, sigset_t const *set, sigset_t *old) {
  if (!have_server()) return fail(ENOSYS);
  vq_umword_t o = 0;
  long r = Itas::sigprocmask::call(server(), set ? vq_uint32_t(how) : Query_how, set ? set->__val[0] : 0,
                                   own_thread(), o, vq_utcb_wrap());
  if (r < 0) return result(r);
  if (old) to_sigset(o, old);
  return 0;
}
libc_hidden_def(sigprocmask)

int sigpending(sigset_t *set) {
  if (!have_server()) return fail(ENOSYS);
  vq_umword_t p = 0;
  long r = Itas::sigpending::call(server(), own_thread(), p, vq_utcb_wrap());
  if (r < 0) return result(r);
  to_sigset(p, set);
  return 0;
}

int sigaltstack(stack_t const *ss, stack_t *old) {
  if (!have_server()) return fail(ENOSYS);
  // A missing record stands for {null, flags -1, size 0} (query; the old one is dropped).
  Itas::Stack in{0, -1, 0}, out{0, -1, 0};
  if (ss) in = Itas::Stack{vq_umword_t(ss->ss_sp), ss->ss_flags, ss->ss_size};
  int r = Itas::sigaltstack::call(server(), own_thread(), in, out, vq_utcb_wrap());
  if (r < 0) return fail(-r);
  if (old) {
    old->ss_sp = reinterpret_cast<void *>(out.sp);
    old->ss_flags = int(out.flags);
    old->ss_size = out.size;
  }
  return 0;
}

int setitimer(__itimer_which_t which, struct itimerval const *value, struct itimerval *old) {
  if (!have_server()) return fail(ENOSYS);
  if (!value) return fail(EFAULT);
  Itas::Timer t{vq_umword_t(value->it_interval.tv_sec), vq_umword_t(value->it_interval.tv_usec),
                vq_umword_t(value->it_value.tv_sec), vq_umword_t(value->it_value.tv_usec)};
  Itas::Timer o{};
  long r = Itas::setitimer::call(server(), vq_uint32_t(which), t, o, vq_utcb_wrap());
  if (r < 0) return result(r);
  if (old) {
    old->it_interval.tv_sec = time_t(o.interval_sec);
    old->it_interval.tv_usec = suseconds_t(o.interval_usec);
    old->it_value.tv_sec = time_t(o.value_sec);
    old->it_value.tv_usec = suseconds_t(o.value_usec);
  }
  return 0;
}
libc_hidden_def(setitimer)

int getitimer(__itimer_which_t which, struct itimerval *cur) {
  if (!have_server()) return fail(ENOSYS);
  if (!cur) return fail(EFAULT);
  Itas::Timer o{};
  long r = Itas::getitimer::call(server(), vq_uint32_t(which), o, vq_utcb_wrap());
  if (r < 0) return result(r);
  cur->it_interval.tv_sec = time_t(o.interval_sec);
  cur->it_interval.tv_usec = suseconds_t(o.interval_usec);
  cur->it_value.tv_sec = time_t(o.value_sec);
  cur->it_value.tv_usec = suseconds_t(o.value_usec);
  return 0;
}

unsigned int alarm(unsigned int seconds) {
  struct itimerval t{}, old{};
  t.it_value.tv_sec = time_t(seconds);
  if (setitimer(ITIMER_REAL, &t, &old) < 0) return 0;
  return unsigned(old.it_value.tv_sec) + (old.it_value.tv_usec != 0 ? 1 : 0);
}
libc_hidden_def(alarm)

// Nothing would ever end the wait: there is no signal delivery to wait for.
int sigsuspend(sigset_t const *) { return fail(EFAULT); }
libc_hidden_def(sigsuspend)
extern __typeof(sigsuspend) __sigsuspend_nocancel __attribute__((alias("__GI_sigsuspend")));

int sigwait(sigset_t const *, int *) { return fail(EINVAL); }

int killpg(pid_t, int) { return fail(EPERM); }

int pause(void) {
  for (;;) vq_ipc_sleep(VQ_TIMEOUT_NEVER);
}

}  // extern "C"
