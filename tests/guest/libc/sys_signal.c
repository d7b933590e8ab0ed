/* Signal calls of our C library against the signal server; the case is argv[1]. Each call
   prints its result and errno, so the host test sees both the console and, in the IPC trace,
   what went to the server. */
#define _GNU_SOURCE 1
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

static void handler(int sig) { (void)sig; }
static void restorer(void) {}

/* Not declared by the headers of this C library. */
int gsignal(int sig);

static void report(const char *what, long r) {
  printf("%s %ld %d\n", what, r, r < 0 ? errno : 0);
  errno = 0;
}

/* An action set and read back; the mask and restorer survive the round trip, and a query
   leaves the action as it was. */
static int case_actions(void) {
  struct sigaction act, old;
  memset(&act, 0, sizeof act);
  act.sa_handler = handler;
  act.sa_flags = SA_SIGINFO | SA_ONSTACK;
  act.sa_restorer = restorer;
  sigemptyset(&act.sa_mask);
  sigaddset(&act.sa_mask, SIGUSR2);
  report("set", sigaction(SIGUSR1, &act, NULL));
  memset(&old, 0x5a, sizeof old);
  report("query", sigaction(SIGUSR1, NULL, &old));
  printf("handler %d restorer %d flags %lx usr2 %d int %d\n", old.sa_handler == handler,
         old.sa_restorer == restorer, old.sa_flags, sigismember(&old.sa_mask, SIGUSR2),
         sigismember(&old.sa_mask, SIGINT));
  memset(&old, 0, sizeof old);
  report("reset", sigaction(SIGUSR1, &act, &old));
  printf("old handler %d\n", old.sa_handler == handler);
  /* The server refuses to change SIGKILL: its error is the call's errno. */
  report("kill", sigaction(SIGKILL, &act, NULL));
  /* signal() answers the previous handler. */
  printf("signal first %d\n", signal(SIGINT, handler) == SIG_DFL);
  printf("signal second %d\n", signal(SIGINT, SIG_IGN) == handler);
  /* siginterrupt reads the action, clears SA_RESTART and writes it back. */
  report("siginterrupt", siginterrupt(SIGINT, 1));
  report("query-int", sigaction(SIGINT, NULL, &old));
  printf("int restart %d ignored %d\n", (old.sa_flags & SA_RESTART) != 0, old.sa_handler == SIG_IGN);
  return 0;
}

static int case_masks(void) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGHUP);
  report("block", sigprocmask(SIG_BLOCK, &set, NULL));
  memset(&old, 0x5a, sizeof old);
  report("query", sigprocmask(SIG_SETMASK, NULL, &old));
  printf("usr1 %d hup %d int %d\n", sigismember(&old, SIGUSR1), sigismember(&old, SIGHUP),
         sigismember(&old, SIGINT));
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  report("unblock", sigprocmask(SIG_UNBLOCK, &set, &old));
  printf("old hup %d\n", sigismember(&old, SIGHUP));
  report("query", sigprocmask(SIG_BLOCK, NULL, &old));
  printf("usr1 %d hup %d\n", sigismember(&old, SIGUSR1), sigismember(&old, SIGHUP));
  memset(&set, 0x5a, sizeof set);
  report("pending", sigpending(&set));
  printf("pending empty %d\n", set.__val[0] == 0);
  /* The thread library's own signals never reach the server's masks. */
  sigemptyset(&set);
  sigaddset(&set, 33);
  report("pthread-block", pthread_sigmask(SIG_BLOCK, &set, NULL));
  sigemptyset(&set);
  report("pthread-setmask", pthread_sigmask(SIG_SETMASK, &set, &old));
  return 0;
}

static int case_timers(void) {
  struct itimerval t, old;
  memset(&t, 0, sizeof t);
  t.it_interval.tv_sec = 1;
  t.it_interval.tv_usec = 250000;
  t.it_value.tv_sec = 7;
  report("set", setitimer(ITIMER_VIRTUAL, &t, NULL));
  memset(&old, 0, sizeof old);
  report("get", getitimer(ITIMER_VIRTUAL, &old));
  printf("interval %ld.%06ld value<=7 %d\n", (long)old.it_interval.tv_sec, (long)old.it_interval.tv_usec,
         old.it_value.tv_sec < 7 || (old.it_value.tv_sec == 7 && old.it_value.tv_usec == 0));
  report("null", setitimer(ITIMER_REAL, NULL, NULL));
  /* Less than five seconds pass: the remaining 4.x seconds round up to 5. */
  printf("alarm %u\n", alarm(5));
  usleep(1500);
  printf("alarm %u\n", alarm(0));
  printf("alarm %u\n", alarm(0));
  return 0;
}

static int case_stack(void) {
  static char area[16384];
  stack_t ss, old;
  ss.ss_sp = area;
  ss.ss_size = sizeof area;
  ss.ss_flags = 0;
  report("set", sigaltstack(&ss, NULL));
  memset(&old, 0, sizeof old);
  report("query", sigaltstack(NULL, &old));
  printf("sp %d size %zu flags %d\n", old.ss_sp == area, old.ss_size, old.ss_flags);
  ss.ss_flags = 4; /* not a valid flag: the server refuses */
  report("bad", sigaltstack(&ss, NULL));
  return 0;
}

/* Calls with fixed answers that never reach the server. */
static int case_fixed(void) {
  sigset_t set;
  int sig = 0;
  sigemptyset(&set);
  report("sigsuspend", sigsuspend(&set));
  report("sigpause", sigpause(SIGINT));
  report("sigwait", sigwait(&set, &sig));
  report("killpg", killpg(7, SIGTERM));
  /* pthread_kill returns error numbers, as POSIX thread functions do, and leaves errno. */
  errno = 0;
  printf("kill-big %d errno %d\n", pthread_kill(pthread_self(), 65), errno);
  printf("kill-zero %d errno %d\n", pthread_kill(pthread_self(), 0), errno);
  report("gsignal-int", gsignal(SIGINT));
  report("gsignal-urg", gsignal(SIGURG));
  return 0;
}

/* Without the signal service every call fails with ENOSYS before any IPC. */
static int case_no_server(void) {
  struct sigaction act;
  sigset_t set;
  struct itimerval t;
  stack_t ss;
  memset(&act, 0, sizeof act);
  memset(&t, 0, sizeof t);
  memset(&ss, 0, sizeof ss);
  sigemptyset(&set);
  report("sigaction", sigaction(SIGUSR1, &act, NULL));
  report("sigprocmask", sigprocmask(SIG_BLOCK, &set, NULL));
  report("sigpending", sigpending(&set));
  report("sigaltstack", sigaltstack(NULL, &ss));
  report("setitimer", setitimer(ITIMER_REAL, &t, NULL));
  report("getitimer", getitimer(ITIMER_REAL, &t));
  printf("signal %d %d\n", signal(SIGINT, handler) == SIG_ERR, errno);
  errno = 0;
  report("alarm", alarm(3));
  report("pthread_sigmask", pthread_sigmask(SIG_BLOCK, &set, NULL));
  return 0;
}

int main(int argc, char **argv) {
  static const struct {
    const char *name;
    int (*run)(void);
  } cases[] = {
      {"actions", case_actions}, {"masks", case_masks}, {"timers", case_timers},
      {"stack", case_stack},     {"fixed", case_fixed}, {"no_server", case_no_server},
  };
  if (argc < 2) return 100;
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++)
    if (strcmp(argv[1], cases[i].name) == 0) {
      int r = cases[i].run();
      printf("%s done\n", cases[i].name);
      return r;
    }
  return 101;
}
