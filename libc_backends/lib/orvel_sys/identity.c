/* Users and groups. There is one fixed identity for every program and nothing can change it;
   there is no shadow password database and no terminal to read a password from. */
#include <errno.h>
#include <grp.h>
#include <shadow.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <orvel_libc/fail.h>

#pragma GCC diagnostic ignored "-Wmissing-attributes"

/* What getpass hands back in place of typed input: a setting of the library build. */
#ifndef ORVEL_LIBC_GETPASS_ANSWER
#define ORVEL_LIBC_GETPASS_ANSWER "not-a-real-password"
#endif

enum { FIXED_ID = 123 };


uid_t getuid(void) { return FIXED_ID; }
libc_hidden_def(getuid)

uid_t geteuid(void) { return FIXED_ID; }
libc_hidden_def(geteuid)

gid_t getgid(void) { return FIXED_ID; }
libc_hidden_def(getgid)

gid_t getegid(void) { return FIXED_ID; }
libc_hidden_def(getegid)

static int no_set_id(const char *name, int id) {
  printf("Unimplemented: %s(%d)\n", name, id);
  return -1;
}

int setuid(uid_t uid) { return no_set_id("setuid", (int)uid); }
int seteuid(uid_t uid) { return no_set_id("seteuid", (int)uid); }
libc_hidden_def(seteuid)
int setgid(gid_t gid) { return no_set_id("setgid", (int)gid); }
int setegid(gid_t gid) { return no_set_id("setegid", (int)gid); }

int setreuid(uid_t ruid, uid_t euid) {
  (void)ruid, (void)euid;
  printf("Unimplemented: %s\n", "setreuid");
  return fail(EPERM);
}
libc_hidden_def(setreuid)

int setregid(gid_t rgid, gid_t egid) {
  (void)rgid, (void)egid;
  printf("Unimplemented: %s\n", "setregid");
  return fail(EPERM);
}
libc_hidden_def(setregid)

int getgroups(int n, gid_t list[]) {
  (void)n, (void)list;
  printf("Unimplemented: %s()\n", "getgroups");
  return fail(EPERM);
}
libc_hidden_def(getgroups)

/* There are no supplementary groups to join. */
int setgroups(size_t n, const gid_t *list) {
  (void)n, (void)list;
  return fail(EPERM);
}
libc_hidden_def(setgroups)

mode_t umask(mode_t mask) {
  printf("Unimplemented: %s(%d)\n", "umask", (int)mask);
  return 0;
}

struct spwd *getspnam(const char *name) {
  (void)name;
  return NULL;
}

/* No program runs with privileges it did not start with. */
char *secure_getenv(const char *name) { return getenv(name); }

char *getpass(const char *prompt) {
  static char answer[] = ORVEL_LIBC_GETPASS_ANSWER;
  printf("This would be the prompt: '%s', delivering something static\n", prompt);
  return answer;
}

/* The node name that uname reports. */
int gethostname(char *name, size_t len) {
  struct utsname u;
  uname(&u);
  size_t n = strlen(u.nodename);
  if (n >= len) return fail(ENAMETOOLONG);
  memcpy(name, u.nodename, n + 1);
  return 0;
}
libc_hidden_def(gethostname)
