/* Process calls. A task has no parent-child model: there is nothing to fork, execute, wait
   for or signal, so these answer with fixed results, most of them after a line on standard
   output naming the call. The identifiers are constants. */
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/times.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>
#include <vq/sys/kip.h>
#include <orvel_libc/fail.h>

#pragma GCC diagnostic ignored "-Wmissing-attributes"

/* Answers process-control calls without doing any process work: many take their arguments only to
   print them, then give back a constant or the result of fail with an error code picked per call.
   The exec functions funnel through no_exec and the four resource-limit functions through
   no_rlimit, so the printed form and the error stay uniform within each group. Live data enters
   only through times, which reads the kernel clock by way of vq_global_kip. Nothing is remembered
   from one call to the next. */
extern void *vq_global_kip;

/* The process group differs from the process identifier, so a program comparing getpid() with
   getpgrp() never finds itself the group leader. getsid shares FIXED_PGRP with getpgrp, which
   keeps those two consistent. */
enum { FIXED_PID = 2, FIXED_PPID = 122, FIXED_PGRP = 7, TIMES_SYSTEM = 10 };


pid_t fork(void) {
  puts("Unimplemented: fork()");
  return fail(ENOMEM);
}
libc_hidden_def(fork)

pid_t vfork(void) {
  puts("Unimplemented: vfork()");
  return fail(ENOMEM);
}
libc_hidden_def(vfork)

int daemon(int nochdir, int noclose) {
  printf("Unimplemented: daemon(%d, %d)\n", nochdir, noclose);
  return fail(ENOMEM);
}

/* Only the path or file name is reported. The variadic callers therefore never walk their argument
   lists and need no va_list. */
static int no_exec(const char *name, const char *what) {
  printf("Unimplemented: %s(%s)\n", name, what);
  return fail(EINVAL);
}

int execv(const char *path, char *const argv[]) {
  (void)argv;
  return no_exec("execv", path);
}
libc_hidden_def(execv)

int execvp(const char *file, char *const argv[]) {
  (void)argv;
  return no_exec("execvp", file);
}
libc_hidden_def(execvp)

int execve(const char *path, char *const argv[], char *const envp[]) {
  (void)argv;
  (void)envp;
  return no_exec("execve", path);
}
libc_hidden_def(execve)

int execl(const char *path, const char *arg, ...) {
  (void)arg;
  return no_exec("execl", path);
}
libc_hidden_def(execl)

int execlp(const char *file, const char *arg, ...) {
  (void)arg;
  return no_exec("execlp", file);
}
libc_hidden_def(execlp)

int execle(const char *path, const char *arg, ...) {
  (void)arg;
  return no_exec("execle", path);
}
libc_hidden_def(execle)

int system(const char *command) {
  (void)command;
  return fail(EINVAL);
}

FILE *popen(const char *command, const char *mode) {
  printf("Unimplemented: %s(%s, %s)\n", "popen", command, mode);
  return NULL;
}

/* popen yields only NULL, so no stream of its making can arrive here; the argument is left
   untouched. */
int pclose(FILE *stream) {
  (void)stream;
  printf("Unimplemented: %s(..)\n", "pclose");
  return 0;
}

int pipe(int fds[2]) {
  (void)fds;
  printf("Unimplemented: %s()\n", "pipe");
  /* Level 0 is the return address of pipe itself, that is, the place in the program that called
     it. */
  printf("    Caller %p\n", __builtin_return_address(0));
  return fail(EINVAL);
}
libc_hidden_def(pipe)

int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                const posix_spawnattr_t *attr, char *const argv[], char *const envp[]) {
  (void)pid, (void)path, (void)actions, (void)attr, (void)argv, (void)envp;
  /* The posix_spawn family returns its error number directly instead of through errno, hence no
     fail here. *pid stays unwritten. */
  return ENOTSUP;
}

int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                 const posix_spawnattr_t *attr, char *const argv[], char *const envp[]) {
  (void)pid, (void)file, (void)actions, (void)attr, (void)argv, (void)envp;
  return ENOTSUP;
}

int posix_spawn_file_actions_addclose(posix_spawn_file_actions_t *actions, int fd) {
  (void)actions, (void)fd;
  return ENOTSUP;
}

int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t *actions, int fd, const char *path, int flags,
                                     mode_t mode) {
  (void)actions, (void)fd, (void)path, (void)flags, (void)mode;
  return ENOTSUP;
}

int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t *actions, int fd, int new_fd) {
  (void)actions, (void)fd, (void)new_fd;
  return ENOTSUP;
}

/* The status pointer is printed as an address and never written through, so the caller's variable
   keeps its old value. */
pid_t wait(int *status) {
  printf("Unimplemented: %s(%p)\n", "wait", (void *)status);
  return fail(ECHILD);
}

pid_t wait3(int *status, int options, struct rusage *usage) {
  printf("Unimplemented: %s(%p, %d, %p)\n", "wait3", (void *)status, options, (void *)usage);
  return fail(EPERM);
}

pid_t waitpid(pid_t pid, int *status, int options) {
  (void)status, (void)options;
  printf("Unimplemented: %s(%d)\n", "waitpid", (int)pid);
  return fail(EINVAL);
}
libc_hidden_def(waitpid)

int kill(pid_t pid, int sig) {
  /* Signal 0 and the program's own identifier get no special treatment. raise does not pass
     through here: it executes a breakpoint instruction itself. */
  printf("Unimplemented: kill(%d, %d)\n", (int)pid, sig);
  return fail(EINVAL);
}
libc_hidden_def(kill)

pid_t getpid(void) { return FIXED_PID; }
libc_hidden_def(getpid)

pid_t getppid(void) { return FIXED_PPID; }

pid_t getpgrp(void) { return FIXED_PGRP; }

/* Every task is alone in the session of its own process group. */
pid_t getsid(pid_t pid) {
  (void)pid;
  return FIXED_PGRP;
}
libc_hidden_def(getsid)

int setpgid(pid_t pid, pid_t pgid) {
  printf("Unimplemented: %s(%d, %d)\n", "setpgid", (int)pid, (int)pgid);
  return fail(EPERM);
}
libc_hidden_def(setpgid)

pid_t setsid(void) {
  printf("Unimplemented: %s()\n", "setsid");
  return -1;
}
libc_hidden_def(setsid)

int prctl(int option, ...) {
  /* Every option gets 0, whether or not it is known, and the further arguments are never read. */
  printf("prctl(%d, ...): void\n", option);
  return 0;
}

int getrusage(__rusage_who_t who, struct rusage *usage) {
  (void)who, (void)usage;
  return fail(EINVAL);
}

static uint64_t kernel_clock(void) {
  /* The clock is code inside the kernel's information page, called like an ordinary function. The
     char cast makes the entry offset count bytes; vq_global_kip must be set before the first call. */
  vq_kip_clock_fn f = (vq_kip_clock_fn)((char *)vq_global_kip + VQ_KIP_CLOCK_ENTRY);
  return f();
}

clock_t times(struct tms *buf) {
  if (buf) {
    buf->tms_utime = (clock_t)kernel_clock();
    buf->tms_stime = TIMES_SYSTEM;
    buf->tms_cutime = 0;
    buf->tms_cstime = 0;
  }
  /* A second reading, so it can be later than the one stored in tms_utime. With a null buf it is
     the only one. */
  return (clock_t)kernel_clock();
}
libc_hidden_def(times)

/* A fixed, moderate load for every average asked for. */
int getloadavg(double loads[], int n) {
  if (n < 0) return -1;
  /* At most three averages exist: n = 5 fills three entries and returns 3, while n = 0 writes
     nothing and returns 0. */
  if (n > 3) n = 3;
  for (int i = 0; i < n; ++i) loads[i] = 0.7;
  return n;
}

/* Taking the limit as an untyped pointer lets the plain and 64-bit structures share this path. It
   is printed as an address, never read or filled. */
static int no_rlimit(const char *name, int resource, const void *limit) {
  printf("Unimplemented: %s(%d, %p)\n", name, resource, limit);
  return fail(EINVAL);
}

int getrlimit(__rlimit_resource_t resource, struct rlimit *limit) {
  return no_rlimit("getrlimit", (int)resource, limit);
}
libc_hidden_def(getrlimit)

int getrlimit64(__rlimit_resource_t resource, struct rlimit64 *limit) {
  return no_rlimit("getrlimit64", (int)resource, limit);
}

int setrlimit(__rlimit_resource_t resource, const struct rlimit *limit) {
  return no_rlimit("setrlimit", (int)resource, limit);
}
libc_hidden_def(setrlimit)

int setrlimit64(__rlimit_resource_t resource, const struct rlimit64 *limit) {
  return no_rlimit("setrlimit64", (int)resource, limit);
}

int nice(int inc) {
  (void)inc;
  return fail(EPERM);
}
