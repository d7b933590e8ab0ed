/* Objects and hooks of libc.so that stay preemptible, taken over by this program. It is
   built without PIC, so each object it names is copy-relocated into it and libc must use the
   program's copy; the hooks it defines must be the ones libc's own code reaches.
   argv[1] picks the case; each prints one line. */
#define _GNU_SOURCE
#include <argp.h>
#include <errno.h>
#include <getopt.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

extern char __libc_single_threaded;

/* Defined here: realtime is the kernel clock plus this offset (10^6 s). */
int64_t __libc_vq_rt_clock_offset = 1000000000000;

/* Defined here: the module walk that _dl_find_object uses. */
struct phdr_info;
static int walks;
int dl_iterate_phdr(int (*cb)(struct phdr_info *, size_t, void *), void *data) {
  (void)cb;
  (void)data;
  ++walks;
  return 0;
}
int _dl_find_object(void *pc, void *result);

/* Defined here: the end of quick_exit. It says so and ends through libc's _exit with the
   status plus one. */
void _Exit(int status) {
  printf("program's _Exit(%d)\n", status);
  fflush(stdout);
  _exit(status + 1);
}

static int case_environ(void) {
  static char *mine[] = {"PREEMPT=program's vector", NULL};
  environ = mine;
  const char *v = getenv("PREEMPT");
  setenv("ADDED", "1", 1);
  printf("getenv: %s, setenv reaches environ: %d\n", v ? v : "(none)", environ != mine);
  return 0;
}

static int case_getopt(void) {
  char *args[] = {"prog", "-a", "-b", "value", NULL};
  int seen = 0;
  const char *b = "";
  for (int c; (c = getopt(4, args, "ab:")) != -1;) {
    if (c == 'a') seen++;
    if (c == 'b') b = optarg;
  }
  int end = optind;
  /* Written by the program, read by getopt: a fresh scan without messages. */
  optind = 1;
  opterr = 0;
  int bad = getopt(2, (char *[]){"prog", "-z", NULL}, "ab:");
  printf("optind %d, -a %d, optarg %s, unknown '%c' optopt '%c' optind %d\n", end, seen, b, bad, optopt,
         optind);
  return 0;
}

static int case_progname(void) {
  printf("%s / %s\n", program_invocation_name, program_invocation_short_name);
  fflush(stdout);
  argp_failure(NULL, 0, 0, "argp names the program");  /* "<short name>: ..." on stderr */
  return 0;
}

static int case_stdout(void) {
  char buf[64] = "";
  FILE *saved = stdout;
  stdout = fmemopen(buf, sizeof buf, "w");
  printf("into the program's stdout");
  fputs("!", stdout);
  fclose(stdout);
  stdout = saved;
  printf("stream held: %s\n", buf);
  return 0;
}

static int case_tz(void) {
  setenv("TZ", "EST5EDT", 1);
  tzset();
  printf("tzname %s %s, timezone %ld, daylight %d\n", tzname[0], tzname[1], timezone, daylight);
  return 0;
}

static void *nothing(void *arg) { return arg; }

static int case_single_threaded(void) {
  int before = __libc_single_threaded;
  pthread_t t;
  pthread_create(&t, NULL, nothing, NULL);
  pthread_join(t, NULL);
  printf("single-threaded before %d, after a thread %d\n", before, __libc_single_threaded);
  return 0;
}

static int case_rt_offset(void) {
  struct timespec rt, mono;
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_REALTIME, &rt);
  long long d = (long long)rt.tv_sec - (long long)mono.tv_sec;
  printf("realtime - monotonic: %lld s, time() too: %d\n", d, time(NULL) - rt.tv_sec <= 1);
  return 0;
}

static int case_module_walk(void) {
  unsigned long r[5] = {0};
  int rc = _dl_find_object((void *)case_module_walk, r);
  printf("_dl_find_object: %d after %d walks of the program's\n", rc, walks);
  return 0;
}

static void quick_handler(void) { printf("quick_exit handler\n"); }

static int case_quick_exit(void) {
  at_quick_exit(quick_handler);
  quick_exit(5);
}

static const struct {
  const char *name;
  int (*run)(void);
} cases[] = {
    {"environ", case_environ},     {"getopt", case_getopt},
    {"progname", case_progname},   {"stdout", case_stdout},
    {"tz", case_tz},               {"single_threaded", case_single_threaded},
    {"rt_offset", case_rt_offset}, {"module_walk", case_module_walk},
    {"quick_exit", case_quick_exit},
};

int main(int argc, char **argv) {
  const char *c = argc > 1 ? argv[1] : "";
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    if (!strcmp(c, cases[i].name)) return cases[i].run();
  printf("unknown case '%s'\n", c);
  return 99;
}
