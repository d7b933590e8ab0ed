/* File, terminal and timer calls that have no counterpart here: record locks, path limits,
   file-system statistics, temporary names, pseudo-terminals, line breaks and POSIX timers.
   Each reports itself on standard output and gives a fixed result. */
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <orvel_libc/fail.h>

#pragma GCC diagnostic ignored "-Wmissing-attributes"


/* Prints the call and then fails, the pattern of most functions here; the exceptions are the
   advice calls, which succeed, and those whose return type calls for a pointer or nothing. The
   message comes before fail in each, so that output cannot disturb the error being reported. No
   function stores through its pointer arguments, so a caller's buffers and structures keep their
   old contents. */
int lockf64(int fd, int cmd, off64_t len) {
  printf("Unimplemented: %s(%d, %d, %lld)\n", "lockf64", fd, cmd, (long long)len);
  return fail(ENOSYS);
}

long fpathconf(int fd, int name) {
  printf("Unimplemented: %s(%d, %d)\n", "fpathconf", fd, name);
  return fail(EINVAL);
}

long pathconf(const char *path, int name) {
  printf("Unimplemented: %s(%s, %d)\n", "pathconf", path, name);
  return fail(EINVAL);
}

/* Advice is only a hint under POSIX, so ignoring it and answering 0 is a valid result. This call
   returns its error number directly and does not use errno. */
int posix_fadvise(int fd, off_t offset, off_t len, int advice) {
  printf("posix_fadvise(%d, %lld, %lld, %d): void\n", fd, (long long)offset, (long long)len, advice);
  /* off_t can differ in width between builds; widening to long long keeps the arguments in step
     with %lld. */
  return 0;
}

int posix_fadvise64(int fd, off64_t offset, off64_t len, int advice) {
  printf("posix_fadvise64(%d, %lld, %lld, %d): void\n", fd, (long long)offset, (long long)len, advice);
  return 0;
}

int fstatfs(int fd, struct statfs *buf) {
  printf("%s(%d, %p): unimplemented\n", "fstatfs", fd, (void *)buf);
  /* buf has not been filled in, so callers must check the result before reading it. */
  return fail(ENOENT);
}

int fstatfs64(int fd, struct statfs64 *buf) {
  printf("%s(%d, %p): unimplemented\n", "fstatfs64", fd, (void *)buf);
  return fail(ENOENT);
}
libc_hidden_def(fstatfs64)

char *tmpnam(char *buf) {
  (void)buf;
  printf("%s: unimplemented\n", "tmpnam");
  return NULL;
}

char *ptsname(int fd) {
  printf("unimplemented: %s(%d)\n", "ptsname", fd);
  /* The same literal is returned for every descriptor. The cast only drops const to fit the return
     type; callers must not write to the text or free it. */
  return (char *)"unimplemented-ptsname";
}

int openpty(int *master, int *slave, char *name, struct termios *termp, struct winsize *winp) {
  (void)master, (void)slave, (void)termp, (void)winp;
  printf("Unimplemented: %s(.., .., %s, ..)\n", "openpty", name);
  return fail(EINVAL);
}

int tcsendbreak(int fd, int duration) {
  (void)fd, (void)duration;
  printf("Unimplemented: %s()\n", "tcsendbreak");
  return fail(EINVAL);
}

void cfmakeraw(struct termios *t) {
  (void)t;
  /* With no return value to carry an error, this message is the only sign that t was left as it
     was. */
  printf("Unimplemented: %s()\n", "cfmakeraw");
}

int timer_create(clockid_t clock, struct sigevent *event, timer_t *timer) {
  (void)clock, (void)event, (void)timer;
  printf("Unimplemented: %s(clock_id)\n", "timer_create");
  return fail(EINVAL);
}

/* Shared by the three calls that take a timer id; name only fills in the message. Since
   timer_create always fails and hands out no id, EINVAL fits whatever id is passed, and none is
   examined. */
static int no_timer(const char *name) {
  printf("Unimplemented: %s(timer_id)\n", name);
  return fail(EINVAL);
}

int timer_delete(timer_t timer) {
  (void)timer;
  return no_timer("timer_delete");
}

int timer_gettime(timer_t timer, struct itimerspec *value) {
  (void)timer, (void)value;
  return no_timer("timer_gettime");
}

int timer_settime(timer_t timer, int flags, const struct itimerspec *value, struct itimerspec *old) {
  (void)timer, (void)flags, (void)value, (void)old;
  /* old is not written, so it holds no previous setting after this failure. */
  return no_timer("timer_settime");
}
