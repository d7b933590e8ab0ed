/* Scheduler limits and system information: fixed answers describing this system. */
#define _GNU_SOURCE 1
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#pragma GCC diagnostic ignored "-Wmissing-attributes"

/* The node name uname reports: a setting of the library build. */
#ifndef ORVEL_LIBC_NODE_NAME
#define ORVEL_LIBC_NODE_NAME "orvel"
#endif

enum {
  PRIORITY_MAX = 255,
  PRIORITY_MIN = 1,
  CPU_COUNT_REPORTED = 4,
  FIELD_CHARS = 64,
};

int sched_get_priority_max(int policy) {
  (void)policy;
  return PRIORITY_MAX;
}

int sched_get_priority_min(int policy) {
  (void)policy;
  return PRIORITY_MIN;
}

int sched_getcpu(void) { return 0; }

int sched_getaffinity(pid_t pid, size_t size, cpu_set_t *set) {
  (void)pid;
  /* Bit 1 of the first word, written through its first byte so that short sets stay safe. */
  if (size) ((unsigned char *)set)[0] |= 2;
  return 0;
}

int __sched_cpucount(size_t size, const cpu_set_t *set) {
  (void)size, (void)set;
  return CPU_COUNT_REPORTED;
}

long sysconf(int name) {
  switch (name) {
    case _SC_CHILD_MAX: return 2000;
    case _SC_CLK_TCK: return 1000;
    case _SC_OPEN_MAX: return 512;
    case _SC_PAGESIZE: return 4096;
    case _SC_NPROCESSORS_ONLN: return __sched_cpucount(0, NULL);
    case _SC_MONOTONIC_CLOCK: return 200112;
    default:
      printf("%s: unknown command, name=%d\n", "sysconf", name);
      return 0;
  }
}
libc_hidden_def(sysconf)

static void fill(char *field, const char *value) {
  strncpy(field, value, FIELD_CHARS);
  field[FIELD_CHARS] = 0;
}

int uname(struct utsname *buf) {
  fill(buf->sysname, "Orvel");
  fill(buf->nodename, ORVEL_LIBC_NODE_NAME);
  fill(buf->release, "Orvel");
  fill(buf->version, "0.x");
  fill(buf->machine, "aarch64");
  return 0;
}
libc_hidden_def(uname)
