/* One operation of each interface family that libc.so exports, called by an ordinary C
 * program linked against the shipped library (with -lm and -lpthread, which a toolchain
 * passes for math and threads). Each family prints one line; the host test compares the
 * whole output. */
#define _GNU_SOURCE /* AT_EMPTY_PATH */
#include <argp.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <fenv.h>
#include <math.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>
#include <wctype.h>

#include <orvel/c/dataspace.h>
#include <orvel/c/namespace.h>
#include <orvel/c/rm.h>
#include <orvel/c/services.h>
#include <orvel/util/cap_alloc.h>
#include <vq/sys/env.h>
#include <vq/sys/err.h>
#include <vq/util/base64.h>
#include <vq/util/keymap.h>
#include <vq/util/kip.h>
#include <vq/util/util.h>

/* Calls nine groups of library functions from main, each printing its results for comparison
   instead of judging them in an exit status. Values that may differ between runs or builds, such
   as addresses, file sizes and elapsed time, are reduced to 0 or 1 before printing. The groups are
   mostly independent, but some pass state through file-level variables: jumps and jump_back share
   the jump buffers, and parse_opt leaves its findings for argp to print. The service calls start
   from orvel_global_env, which supplies the capabilities for the region manager, memory allocator
   and log. */
extern orvel_env_record *orvel_global_env;
extern void *vq_global_kip;

static void math(void) {
  /* volatile: computed by the library at run time, not folded by the compiler */
  volatile double two = 2.0, x = 0.5;
  /* lrint follows the current rounding mode, by default to nearest with ties to even, so 2.5 gives
     2 and 3.5 gives 4. atan2(1, 1) is a quarter of pi, so the last column is 3.141593. */
  printf("math %.6f %.1f %.6f %ld %ld %.6f\n", sqrt(two), pow(two, 10), sin(x), lrint(2.5),
         lrint(3.5), atan2(1.0, 1.0) * 4);
}

/* Narrow and wide character classes agree, through the functions and the header's macros,
 * for every ASCII character. */
static void character_classes(void) {
  int mismatches = 0, spaces = 0, alnums = 0;
  for (int c = 0; c < 128; c++) {
    /* Both arrays list the classes in the same order, because the loop below compares them by
       index. */
    int narrow[] = {isalnum(c), isalpha(c), isblank(c), iscntrl(c), isdigit(c), isgraph(c),
                    islower(c), isprint(c), ispunct(c), isspace(c), isupper(c), isxdigit(c)};
    int wide[] = {iswalnum(c), iswalpha(c), iswblank(c), iswcntrl(c), iswdigit(c), iswgraph(c),
                  iswlower(c), iswprint(c), iswpunct(c), iswspace(c), iswupper(c), iswxdigit(c)};
    /* A class function may return any nonzero value for true, so both sides are reduced with !
       before they are compared. */
    for (unsigned i = 0; i < sizeof narrow / sizeof narrow[0]; i++)
      if (!narrow[i] != !wide[i]) mismatches++;
    spaces += !!isspace(c);
    alnums += !!iswalnum(c);
  }
  wchar_t *end;
  /* wcstod skips the two blanks, reads -1.5e3 as -1500 and stops at the x, eight characters in. */
  double d = wcstod(L"  -1.5e3x", &end);
  printf("classes mismatches=%d spaces=%d alnums=%d toupper=%c towlower=%lc wcstod=%g/%d\n", mismatches,
         spaces, alnums, toupper('q'), (wint_t)towlower(L'Q'), d, (int)(end - L"  -1.5e3x"));
}

/* The CPU honours the rounding mode and keeps the sticky flags. */
static void floating_point_environment(void) {
  /* volatile keeps the divisions at run time; a folded quotient would neither follow the rounding
     mode nor raise a flag. */
  volatile double one = 1.0, three = 3.0, zero = 0.0, r;
  int up_ok, down_ok, nearest_ok;
  fesetround(FE_UPWARD);
  /* The literal is the double just below one third, so the quotient exceeds it only when the
     division really rounded up. */
  up_ok = fegetround() == FE_UPWARD && rint(1.1) == 2.0 && one / three > 0.3333333333333333;
  fesetround(FE_DOWNWARD);
  /* The dividend is negative because rounding down then moves away from zero, past the same
     literal. */
  down_ok = rint(1.9) == 1.0 && -one / three < -0.3333333333333333;
  fesetround(FE_TONEAREST);
  nearest_ok = rint(2.5) == 2.0 && rint(3.5) == 4.0;
  /* The inexact results above leave flags set, so they are cleared before the flag checks start. */
  feclearexcept(FE_ALL_EXCEPT);
  int clear = fetestexcept(FE_ALL_EXCEPT);
  r = one / zero;
  int div = fetestexcept(FE_ALL_EXCEPT);
  /* Clears only the divide-by-zero flag, so that the next reading shows what 0/0 raises by itself. */
  feclearexcept(FE_DIVBYZERO);
  r = zero / zero;
  int inv = fetestexcept(FE_ALL_EXCEPT);
  (void)r;
  fenv_t env;
  /* Saves the environment with the invalid flag still set, then clears the flags; held should
     therefore be 0. */
  feholdexcept(&env);
  int held = fetestexcept(FE_ALL_EXCEPT);
  feraiseexcept(FE_OVERFLOW);
  /* FE_INEXACT is in the mask because raising overflow may raise inexact as well. */
  int raised = fetestexcept(FE_OVERFLOW | FE_INEXACT);
  /* Restores the saved environment and then raises the flags pending now, so merged holds the
     earlier invalid flag together with overflow. */
  feupdateenv(&env);
  int merged = fetestexcept(FE_ALL_EXCEPT);
  /* Returns to nearest rounding with no flags set, which the later groups also run under. */
  fesetenv(FE_DFL_ENV);
  printf("fenv up=%d down=%d nearest=%d flags %#x %#x %#x held %#x raised %#x merged %#x "
         "default %#x round %#x\n",
         up_ok, down_ok, nearest_ok, clear, div, inv, held, raised, merged,
         fetestexcept(FE_ALL_EXCEPT), fegetround());
}

static jmp_buf jump;
static sigjmp_buf sigjump;

/* Does not return: each path jumps into the frame of jumps, which must still be active. */
static void jump_back(int how) {
  if (how == 1) longjmp(jump, 7);
  if (how == 2) _longjmp(jump, 0); /* 0 arrives as 1 */
  siglongjmp(sigjump, 9);
}

static void jumps(void) {
  /* A local changed between setjmp and the jump back has an indeterminate value afterwards unless
     it is volatile. */
  volatile int a, b, c;
  if ((a = setjmp(jump)) == 0) jump_back(1);
  if ((b = _setjmp(jump)) == 0) jump_back(2);
  /* The mask saved by sigsetjmp comes back with siglongjmp. */
  sigset_t set, now;
  /* Starts from an empty mask, so that SIGUSR1 is surely unblocked when sigsetjmp saves it. */
  sigemptyset(&set);
  sigprocmask(SIG_SETMASK, &set, NULL);
  if ((c = sigsetjmp(sigjump, 1)) == 0) {
    /* SIGUSR1 is blocked after the save; it reads as unblocked below only if siglongjmp put the
       mask back. */
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, NULL);
    jump_back(3);
  }
  sigprocmask(SIG_SETMASK, NULL, &now);
  printf("jumps %d %d %d usr1-blocked=%d\n", a, b, c, sigismember(&now, SIGUSR1));
}

/* Both -v and --verbose arrive in parse_opt as the key 'v', so the two arguments bring this to 2. */
static int seen_verbose;
static char const *seen_arg;

/* argp also calls this with special keys, for instance at the start and end of parsing.
   ARGP_ERR_UNKNOWN tells it that such a key is not handled here. */
static error_t parse_opt(int key, char *arg, struct argp_state *state) {
  (void)state;
  if (key == 'v') seen_verbose++;
  else if (key == ARGP_KEY_ARG) seen_arg = arg;
  else return ARGP_ERR_UNKNOWN;
  return 0;
}

static void argp(void) {
  /* The zeroed entry ends the option list. */
  static struct argp_option const options[] = {{"verbose", 'v', 0, 0, "say more", 0}, {0}};
  struct argp const parser = {options, parse_opt, "FILE", "families", 0, 0, 0};
  char *argv[] = {"families", "-v", "--verbose", "name", NULL};
  error_t e = argp_parse(&parser, 4, argv, 0, NULL, NULL);
  printf("argp %d verbose=%d arg=%s\n", e, seen_verbose, seen_arg);
}

/* fstatat relative to the working directory and to a directory descriptor, and on the
 * descriptor itself; clock_nanosleep relative and absolute. */
static void posix_calls(void) {
  struct stat a, b, c;
  int dir = open("rom/tests", O_RDONLY | O_DIRECTORY);
  int file = open("rom/tests/libc/families", O_RDONLY);
  int ra = fstatat(AT_FDCWD, "rom/tests/libc/families", &a, 0);
  int rb = fstatat(dir, "libc/families", &b, AT_SYMLINK_NOFOLLOW);
  int rc = fstatat(file, "", &c, AT_EMPTY_PATH);
  /* Cleared so that EINVAL can come only from the next call. That call is given c again, so the
     sizes agree below only if the refused call leaves c as it was. */
  errno = 0;
  int bad = fstatat(dir, "libc/families", &c, 0x4000000);
  printf("fstatat %d %d %d %d %s %d\n", ra, rb, rc, a.st_size == b.st_size && b.st_size == c.st_size,
         bad == -1 && errno == EINVAL ? "EINVAL" : "?", a.st_size > 4096);
  close(file);
  close(dir);

  struct timespec t0, t1, two_ms = {0, 2000000}, until;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  int r1 = clock_nanosleep(CLOCK_MONOTONIC, 0, &two_ms, NULL);
  /* The deadline counts from t0, not from now, so the 2 ms already slept are part of the 5 ms. */
  until = t0;
  until.tv_nsec += 5000000;
  /* tv_nsec must stay below one second: 998000000 + 5000000 = 1003000000 becomes one more second
     and 3000000. */
  if (until.tv_nsec >= 1000000000L) { until.tv_sec++; until.tv_nsec -= 1000000000L; }
  int r2 = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  /* The nanosecond difference may be negative: from 1 s 998 ms to 2 s 3 ms it is 1000000 - 995000
     = 5000 us. */
  long waited_us = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000;
  struct timespec past = {-5, 0};
  int r3 = clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &past, NULL);
  /* clock_nanosleep returns the error number itself and not -1 with errno, hence the direct
     comparisons below. */
  int r4 = clock_nanosleep(CLOCK_PROCESS_CPUTIME_ID, 0, &two_ms, NULL);
  int r5 = clock_nanosleep(42, 0, &two_ms, NULL);
  /* The upper bound rejects an absolute deadline taken as a further 5 ms sleep, which would make
     about 7 ms in all. */
  printf("clock_nanosleep %d %d %d %d %d waited>=5ms:%d\n", r1, r2, r3, r4 == ENOTSUP, r5 == EINVAL,
         waited_us >= 4990 && waited_us < 6000);
}

static void message_queues(void) {
  errno = 0;
  int r = msgget(0x1234, 0);
  printf("msg %d %s\n", r, errno == ENOSYS ? "ENOSYS" : "?");
}

static void utilities(void) {
  /* base64_encode hands its text back through out, and this function releases it with free; "abc"
     becomes YWJj, with no padding. */
  char *out = NULL;
  base64_encode("abc", 3, &out);
  /* A fixed seed makes the number from vqutil_rand repeatable. */
  vqutil_srand(1);
  printf("util %s %#x %s %d %c %lu\n", vqsys_errtostr(-2), vqutil_micros2vqto(1000000), out,
         vqutil_rand(), vqutil_map_event_to_keymap(30, 1),
         vqutil_kip_kernel_abi_version(vq_global_kip) > 0 ? 1ul : 0ul);
  free(out);
  vq_kprintf("kprintf %d\n", 42);
  vq_usleep(1000);
}

/* The flat service functions: a file of the rom namespace as a dataspace, attached through
 * the region manager; anonymous memory from the memory allocator; the log; kernel-user
 * memory; the capability allocator. */
static vq_cap_idx_t named(char const *name) {
  /* Walks the environment's capability array up to the entry carrying the end flags; a null array
     or an unmatched name gives VQ_INVALID_CAP. The comparison stops at the size of the name field,
     so a name filling it needs no terminator. */
  orvel_env_cap_entry const *e = (orvel_env_cap_entry const *)orvel_global_env->caps;
  for (; e && e->flags != ORVEL_ENV_CAP_END_FLAGS; e++)
    if (strncmp(e->name, name, sizeof e->name) == 0) return e->cap;
  return VQ_INVALID_CAP;
}

static void services(void) {
  orvel_env_record const *env = orvel_global_env;
  /* The slot is reserved first; the query then fills it with the file's capability. */
  vq_cap_idx_t file = orvel_util_cap_alloc();
  long q = orvel_ns_query_to_srv(named("rom"), "tests/libc/families", file, 0);
  vq_umword_t size = orvel_ds_size(file);
  vq_umword_t at = 0;
  long a = orvel_rm_attach_srv(env->rm, &at, size, 0x20001 /* search, read */, file, 0, 12);
  unsigned char const *elf = (unsigned char const *)at;
  /* The lookup takes an address and size and overwrites them with the region's own, so found == at
     shows that the region starts where the file was attached. */
  vq_umword_t found = at, found_size = 1, off = 0;
  unsigned flags = 0;
  vq_cap_idx_t mem = VQ_INVALID_CAP;
  long f = orvel_rm_find_srv(env->rm, &found, &found_size, &off, &flags, &mem);
  /* The bytes are read only if the attach succeeded, and before the detach takes the mapping away. */
  int magic = a == 0 && memcmp(elf, "\177ELF", 4) == 0;
  int d = orvel_rm_detach_srv(env->rm, at, NULL, VQ_BASE_TASK_CAP); /* unmaps the pages too */
  printf("files %ld %d %d %ld %d %d\n", q, size > 4096, magic, f, found == at, d);
  orvel_util_cap_free_um(file);
  /* The lookup may name the same slot as file, which must not be freed twice; a different valid
     slot is released here. */
  if (mem != VQ_INVALID_CAP && mem != file) orvel_util_cap_free_um(mem);

  vq_cap_idx_t anon = orvel_util_cap_alloc();
  long m = orvel_ma_alloc_align_srv(env->mem_alloc, 8192, anon, 0, 0);
  printf("memory %ld %lu\n", m, (unsigned long)orvel_ds_size(anon));
  orvel_util_cap_free_um(anon);

  unsigned long ku = 0;
  int k = orvel_util_kumem_alloc(&ku, 0, VQ_BASE_TASK_CAP, env->rm);
  /* The low twelve bits must be zero for a 4 KiB page start: 0x5000 passes, 0x5010 does not. */
  printf("kumem %d %d\n", k, ku != 0 && (ku & 0xfff) == 0);
  orvel_log_print_srv(env->log, "log line\n");
  printf("caps %d\n", orvel_util_cap_last() > 0);
}

int main(void) {
  math();
  character_classes();
  floating_point_environment();
  jumps();
  argp();
  posix_calls();
  message_queues();
  utilities();
  services();
  return 0;
}
