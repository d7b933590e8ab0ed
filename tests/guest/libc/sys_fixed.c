/* The calls with fixed answers: processes, identity, System V IPC, files and terminals,
   sockets and system information. argv[1] picks the group; every call is followed by a line
   "= <result> <errno>" (errno is reset to 0 before each call). */
#define _GNU_SOURCE 1
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <pty.h>
#include <sched.h>
#include <shadow.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/times.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* Not declared by the headers of this C library. */
int getloadavg(double loads[], int n);

/* Each result goes through long, so an expression has to be an integer or a comparison; pointers
   are compared first because an address could differ between runs. errno is cleared because
   successful calls generally leave it alone, and r_ is stored before printf so that errno is read
   after the call. A call returning -1 with errno 38 prints "= -1 38". */
#define CALL(expr)                                   \
  do {                                               \
    errno = 0;                                       \
    long r_ = (long)(expr);                          \
    printf("= %ld %d\n", r_, errno);                 \
  } while (0)

/* This group needs the fork and exec calls to come back to it: an exec that took effect would
   replace the program, and the lines after it would never be printed. */
static int group_process(void) {
  int st = 0, fds[2];
  char *argv[] = {"x", NULL};
  pid_t pid;
  CALL(fork());
  CALL(vfork());
  CALL(daemon(1, 0));
  CALL(execv("/bin/a", argv));
  CALL(execvp("b", argv));
  CALL(execve("/bin/c", argv, argv));
  CALL(execl("/bin/d", "d", (char *)NULL));
  CALL(execlp("e", "e", (char *)NULL));
  CALL(execle("/bin/f", "f", (char *)NULL, argv));
  CALL(system("ls"));
  /* The line shows 1 for a NULL stream and 0 otherwise, while errno is still the one popen left. */
  CALL(popen("ls", "r") == NULL);
  CALL(pclose(NULL));
  CALL(posix_spawn(&pid, "/bin/g", NULL, NULL, argv, argv));
  CALL(posix_spawnp(&pid, "h", NULL, NULL, argv, argv));
  CALL(posix_spawn_file_actions_addclose(NULL, 3));
  CALL(posix_spawn_file_actions_addopen(NULL, 3, "/i", O_RDONLY, 0));
  CALL(posix_spawn_file_actions_adddup2(NULL, 3, 4));
  CALL(wait(NULL));
  CALL(wait3(NULL, 5, NULL));
  CALL(waitpid(42, &st, 0));
  CALL(kill(9, 15));
  CALL(getpid());
  CALL(getppid());
  CALL(getpgrp());
  CALL(setpgid(3, 4));
  CALL(setsid());
  CALL(prctl(15, 0, 0, 0, 0));
  CALL(getrusage(RUSAGE_SELF, NULL));
  CALL(getrlimit(7, NULL));
  CALL(setrlimit(6, NULL));
  CALL(nice(1));
  /* Zeroed first, so the printf below has defined values even for entries getloadavg does not
     fill. */
  double loads[3] = {0, 0, 0};
  CALL(getloadavg(loads, 3));
  printf("loads %.1f %.1f %.1f\n", loads[0], loads[1], loads[2]);
  struct tms t;
  /* With all bits set, a field that times leaves alone prints as -1 and can be told from one set
     to 0. */
  memset(&t, 0xff, sizeof t);
  clock_t now = times(&t);
  /* User time varies, so only its bounds are printed. A leftover -1 would give 0 for user>0. */
  printf("times stime %ld children %ld %ld user<=now %d user>0 %d\n", (long)t.tms_stime, (long)t.tms_cutime,
         (long)t.tms_cstime, t.tms_utime <= now, t.tms_utime > 0);
  /* pipe names its caller; the address varies, so only the first line is compared. */
  errno = 0;
  printf("= %d %d\n", pipe(fds), errno);
  return 0;
}

static int group_identity(void) {
  CALL(getuid());
  CALL(geteuid());
  CALL(getgid());
  CALL(getegid());
  CALL(setuid(5));
  CALL(seteuid(6));
  CALL(setgid(7));
  CALL(setegid(8));
  CALL(setreuid(1, 2));
  CALL(setregid(3, 4));
  CALL(getgroups(0, NULL));
  /* The mask is printed in decimal, so an octal 022 would appear as 18. */
  CALL(umask(022));
  CALL(getspnam("root") == NULL);
  setenv("SYS_FIXED", "yes", 1);
  /* getenv finds the value just set, so a NULL from secure_getenv already fails the equality and
     strcmp is not reached. */
  CALL(secure_getenv("SYS_FIXED") == getenv("SYS_FIXED") && strcmp(secure_getenv("SYS_FIXED"), "yes") == 0);
  CALL(secure_getenv("SYS_FIXED_UNSET") == NULL);
  char *a = getpass("Password: ");
  char *b = getpass("Again: ");
  /* The length is taken after the second call: if both calls share one buffer, it is the length of
     the second answer. */
  printf("getpass same %d length %zu\n", a == b, strlen(a));
  char host[65];
  CALL(gethostname(host, sizeof host));
  struct utsname u;
  /* The name is compared only after this one-byte call, so host-is-node also shows whether the
     call disturbed what host already held. */
  CALL(gethostname(host, 1));
  CALL(uname(&u));
  printf("host-is-node %d\n", strcmp(host, u.nodename) == 0);
  return 0;
}

static int group_ipc(void) {
  CALL(ftok("/tmp/k", 7));
  CALL(semget(1, 2, 3));
  CALL(semctl(4, 5, 6));
  CALL(semop(7, NULL, 8));
  CALL(shmget(9, 4096, 10));
  /* shmat reports failure as (void *)-1 and not as NULL, so 1 here means it failed. */
  CALL(shmat(11, NULL, 12) == (void *)-1);
  CALL(shmctl(13, 14, NULL));
  CALL(shmdt(NULL));
  return 0;
}

static int group_files(void) {
  /* Starts at 0 so that the later timer calls get a defined value even if timer_create stores
     none. */
  timer_t timer = 0;
  CALL(lockf64(3, 1, 100));
  CALL(fpathconf(1, 2));
  CALL(pathconf("/p", 3));
  CALL(posix_fadvise(1, 10, 20, 2));
  CALL(posix_fadvise64(2, 30, 40, 3));
  struct statfs sfs;
  struct statfs64 sfs64;
  CALL(fstatfs(1, &sfs));
  CALL(fstatfs64(2, &sfs64));
  CALL(tmpnam(NULL) == NULL);
  /* strcmp reads the result directly, so ptsname must return a string here, not NULL. */
  CALL(strcmp(ptsname(0), "unimplemented-ptsname") == 0);
  CALL(openpty(NULL, NULL, "pty0", NULL, NULL));
  CALL(tcsendbreak(0, 0));
  struct termios tio;
  memset(&tio, 0, sizeof tio);
  /* Returns void, so it cannot go through CALL and adds no line to the output. */
  cfmakeraw(&tio);
  CALL(timer_create(CLOCK_REALTIME, NULL, &timer));
  CALL(timer_delete(timer));
  CALL(timer_gettime(timer, NULL));
  CALL(timer_settime(timer, 0, NULL, NULL));
  return 0;
}

static int group_sockets(void) {
  int fds[2];
  char host[16], serv[16];
  CALL(socket(2, 1, 6));
  CALL(socketpair(1, 1, 0, fds) == -1);
  /* getnameinfo returns its error code directly, so the code is compared here and errno is printed
     beside it. */
  CALL(getnameinfo(NULL, 16, host, 16, serv, 16, 1) == EAI_FAIL);
  return 0;
}

static int group_system(void) {
  static const int names[] = {_SC_CHILD_MAX, _SC_CLK_TCK, _SC_OPEN_MAX, _SC_PAGESIZE, _SC_NPROCESSORS_ONLN,
                              _SC_MONOTONIC_CLOCK, 12345};
  for (unsigned i = 0; i < sizeof names / sizeof names[0]; i++) CALL(sysconf(names[i]));
  CALL(sched_get_priority_max(SCHED_FIFO));
  CALL(sched_get_priority_min(SCHED_OTHER));
  CALL(sched_getcpu());
  cpu_set_t set;
  memset(&set, 0, sizeof set);
  ((unsigned long *)&set)[0] = 0x100;
  CALL(sched_getaffinity(0, sizeof set, &set));
  /* The word was seeded with 0x100, so the output shows whether the call replaced it. */
  printf("affinity %lx\n", ((unsigned long *)&set)[0]);
  ((unsigned long *)&set)[0] = 0x100;
  /* The same seed with a size of 0 shows whether a call given no room still writes to the set. */
  CALL(sched_getaffinity(0, 0, &set));
  printf("affinity %lx\n", ((unsigned long *)&set)[0]);
  /* Counts what the previous call left; an untouched 0x100 has one bit set and gives 1. */
  CALL(CPU_COUNT(&set));
  struct utsname u;
  /* The fill contains no terminator, so the four strings printed below rely on uname ending them.
     Only the first byte of domainname is examined, which works even if it was never written. */
  memset(&u, 'x', sizeof u);
  CALL(uname(&u));
  printf("%s|%s|%s|%s|domain untouched %d\n", u.sysname, u.release, u.version, u.machine, u.domainname[0] == 'x');
  return 0;
}

/* A group returns 0 whatever its calls answered, so differences show only in the printed lines.
   Exit codes 100 and 101 mean that no group was given or that its name is unknown. */
int main(int argc, char **argv) {
  static const struct {
    const char *name;
    int (*run)(void);
  } groups[] = {
      {"process", group_process}, {"identity", group_identity}, {"ipc", group_ipc},
      {"files", group_files},     {"sockets", group_sockets},   {"system", group_system},
  };
  if (argc < 2) return 100;
  for (unsigned i = 0; i < sizeof groups / sizeof groups[0]; i++)
    if (strcmp(argv[1], groups[i].name) == 0) return groups[i].run();
  return 101;
}
