/* Readiness waiting (select, pselect, poll, ppoll) and the socket calls on descriptors that
   are no sockets. argv[1] picks the case; argv[2], where used, is a rom file to open. */
#define _GNU_SOURCE 1
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* Not declared by the headers of this C library. */
int gsignal(int sig);

static void report(const char *what, long r) {
  printf("%s %ld %d\n", what, r, r < 0 ? errno : 0);
  errno = 0;
}

/* Waits that nothing ends but their deadline: they return 0 once it has passed. */
static int case_timeouts(void) {
  struct timeval tv = {0, 50000};
  long long t0 = now_us();
  report("select-none", select(0, NULL, NULL, NULL, &tv));
  long long waited = now_us() - t0;
  printf("select waited>=50ms %d\n", waited >= 50000);

  fd_set w;
  FD_ZERO(&w);
  FD_SET(1, &w);
  tv.tv_sec = 0;
  tv.tv_usec = 30000;
  t0 = now_us();
  report("select-console", select(2, NULL, &w, NULL, &tv));
  printf("select waited>=30ms %d cleared %d\n", now_us() - t0 >= 30000, !FD_ISSET(1, &w));

  struct pollfd p = {1, POLLOUT, 0};
  t0 = now_us();
  report("poll-console", poll(&p, 1, 20));
  printf("poll waited>=20ms %d revents %d\n", now_us() - t0 >= 20000, p.revents);

  t0 = now_us();
  report("poll-empty", poll(NULL, 0, 10));
  printf("poll waited>=10ms %d\n", now_us() - t0 >= 10000);

  struct timespec ts = {0, 15000000};
  t0 = now_us();
  report("ppoll-console", ppoll(&p, 1, &ts, NULL));
  printf("ppoll waited>=15ms %d\n", now_us() - t0 >= 15000);
  return 0;
}

/* Checks without waiting and their results. */
static int case_checks(void) {
  fd_set r, w;
  FD_ZERO(&r);
  FD_SET(0, &r);
  FD_SET(5, &r);
  report("select-closed", select(6, &r, NULL, NULL, NULL));
  printf("unchanged %d %d\n", FD_ISSET(0, &r) != 0, FD_ISSET(5, &r) != 0);

  FD_ZERO(&w);
  FD_SET(1, &w);
  struct timeval zero = {0, 0};
  report("select-once", select(2, NULL, &w, NULL, &zero));
  printf("cleared %d\n", !FD_ISSET(1, &w));

  report("pselect-negative", pselect(-1, NULL, NULL, NULL, NULL, NULL));

  /* Only descriptors below 1024 are looked at: a closed one beyond does not fail. */
  fd_set big[2];
  memset(big, 0, sizeof big);
  ((unsigned long *)big)[1500 / 64] |= 1UL << (1500 % 64);
  FD_SET(1, &big[0]);
  report("select-2000", select(2000, NULL, big, NULL, &zero));
  printf("beyond kept %d\n", (((unsigned long *)big)[1500 / 64] >> (1500 % 64)) & 1);

  struct pollfd p[3] = {{-1, POLLIN, 0x7f}, {1, POLLOUT | POLLIN, 0x7f}, {9, POLLIN, 0}};
  report("poll-negative", poll(p, 1, 0));
  printf("revents %d\n", p[0].revents);
  report("poll-closed", poll(p, 3, 0));
  printf("revents %d %d %x\n", p[0].revents, p[1].revents, p[2].revents);
  struct timespec zts = {0, 0};
  report("ppoll-closed", ppoll(p + 2, 1, &zts, NULL));
  printf("revents %x\n", p[2].revents);

  errno = 0;
  report("gsignal-2", gsignal(2));
  report("gsignal-23", gsignal(SIGURG));
  return 0;
}

/* A file backed by a dataspace is always readable. */
static int case_ds_file(const char *path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    printf("open failed %d\n", errno);
    return 1;
  }
  fd_set r;
  FD_ZERO(&r);
  FD_SET(fd, &r);
  report("select-ds", select(fd + 1, &r, NULL, NULL, NULL));
  printf("readable %d\n", FD_ISSET(fd, &r) != 0);
  struct pollfd p = {fd, POLLIN | POLLOUT, 0};
  report("poll-ds", poll(&p, 1, -1));
  printf("revents %x\n", p.revents);
  return 0;
}

/* Socket calls on the console (no socket) and on a closed descriptor. */
static int case_sockets(void) {
  static const int fds[] = {1, 40};
  char buf[8] = "abc";
  struct sockaddr sa;
  socklen_t len = sizeof sa;
  struct msghdr msg;
  int v = 1;
  memset(&sa, 0, sizeof sa);
  memset(&msg, 0, sizeof msg);
  for (unsigned i = 0; i < 2; i++) {
    int fd = fds[i];
    printf("fd %d\n", fd);
    report("bind", bind(fd, &sa, sizeof sa));
    report("connect", connect(fd, &sa, sizeof sa));
    report("send", send(fd, buf, 3, 0));
    report("recv", recv(fd, buf, 3, 0));
    report("sendto", sendto(fd, buf, 3, 0, &sa, sizeof sa));
    report("recvfrom", recvfrom(fd, buf, 3, 0, &sa, &len));
    report("sendmsg", sendmsg(fd, &msg, 0));
    report("recvmsg", recvmsg(fd, &msg, 0));
    report("getsockopt", getsockopt(fd, SOL_SOCKET, SO_TYPE, &v, &len));
    report("setsockopt", setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v));
    report("listen", listen(fd, 5));
    report("accept", accept(fd, &sa, &len));
    report("shutdown", shutdown(fd, SHUT_RDWR));
    report("getsockname", getsockname(fd, &sa, &len));
    report("getpeername", getpeername(fd, &sa, &len));
  }
  return 0;
}

extern int sockfake_install(void);
extern int sockfake_ready;

/* A file with socket operations of its own: its results and errors come through, and the
   operations it leaves at the default are still ENOTSOCK. Its readiness drives select and
   poll. */
static int case_socket_file(void) {
  char buf[4] = "xyz";
  int fd = sockfake_install();
  printf("installed %d\n", fd >= 0);
  report("send", send(fd, buf, 3, 7));
  report("recv", recv(fd, buf, 2, 0));
  report("accept", accept(fd, NULL, NULL));
  report("listen", listen(fd, 1));
  report("listen-bad", listen(fd, 0));
  report("connect", connect(fd, NULL, 0));

  struct timeval zero = {0, 0};
  fd_set r, w, e;
  FD_ZERO(&r);
  FD_ZERO(&w);
  FD_ZERO(&e);
  FD_SET(fd, &r);
  FD_SET(fd, &w);
  FD_SET(fd, &e);
  sockfake_ready = 0;
  report("select-none", select(fd + 1, &r, &w, &e, &zero));
  FD_SET(fd, &r);
  FD_SET(fd, &w);
  FD_SET(fd, &e);
  sockfake_ready = 1 | 4;
  report("select-read-except", select(fd + 1, &r, &w, &e, &zero));
  printf("sets %d %d %d\n", FD_ISSET(fd, &r) != 0, FD_ISSET(fd, &w) != 0, FD_ISSET(fd, &e) != 0);

  struct pollfd p[2] = {{fd, POLLIN, 0}, {fd, POLLOUT, 0}};
  sockfake_ready = 2;
  report("poll-write", poll(p, 2, 0));
  printf("revents %x %x\n", p[0].revents, p[1].revents);
  sockfake_ready = 4;
  report("poll-except", poll(p, 2, -1));
  printf("revents %x %x\n", p[0].revents, p[1].revents);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 2) return 100;
  int r;
  if (strcmp(argv[1], "timeouts") == 0)
    r = case_timeouts();
  else if (strcmp(argv[1], "checks") == 0)
    r = case_checks();
  else if (strcmp(argv[1], "ds_file") == 0 && argc > 2)
    r = case_ds_file(argv[2]);
  else if (strcmp(argv[1], "sockets") == 0)
    r = case_sockets();
  else if (strcmp(argv[1], "socket_file") == 0)
    r = case_socket_file();
  else
    return 101;
  printf("%s done\n", argv[1]);
  return r;
}
