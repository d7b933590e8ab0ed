/*
 * Takes a program from its initial stack to main and on to its exit, without a C library. The
 * entry code records the environment, the auxiliary vector and the environment record in globals,
 * runs the static constructors, then calls main and passes its result to the exit routine.
 * Lookups, logging and exit read those globals, so they depend on that order. Printing, exiting
 * and sleeping all become IPCs built in the calling thread's UTCB, which overwrites message
 * registers a caller may still need. The memory and string routines at the end are plain byte
 * loops.
 */
#include "vqrt.h"

orvel_env_record *vqrt_env;
char **vqrt_envp;
vq_umword_t *vqrt_auxv;

void __vqrt_start(vq_umword_t *sp) __attribute__((used, noreturn));

/* Static constructors of the program (C++ test programs have some). */
typedef void (*vqrt_ctor_t)(int, char **, char **);
/* Weak, so a program linked without these symbols sees null addresses, which the constructor loop
   checks for. */
extern vqrt_ctor_t __init_array_start[] __attribute__((weak));
extern vqrt_ctor_t __init_array_end[] __attribute__((weak));

/* What C++ code expects of its runtime. Static destructors are not run. */
void *__dso_handle = &__dso_handle;
int __cxa_atexit(void (*fn)(void *), void *arg, void *dso) {
  (void)fn, (void)arg, (void)dso;
  return 0;
}
void __cxa_pure_virtual(void) {
  vqrt_print("pure virtual function called\n");
  vqrt_exit(134);
}

/* The loader's record of where the auxiliary vector starts: in secure mode it removes
   entries from the environment vector, which moves its terminating null. */
extern vq_umword_t *_dl_auxv_start __attribute__((weak));

/* sp points at argc, then argv with its null, the environment with its null, and the auxiliary
   vector. With argc 2, argv starts at sp + 1 and envp at sp + 4. */
void __vqrt_start(vq_umword_t *sp) {
  int argc = (int)sp[0];
  char **argv = (char **)(sp + 1);
  char **envp = argv + argc + 1;
  char **e = envp;
  while (*e)
    ++e;
  vqrt_envp = envp;
  /* The address test asks whether the loader's symbol exists at all; only then may its value be
     read. */
  vqrt_auxv = &_dl_auxv_start && _dl_auxv_start ? _dl_auxv_start : (vq_umword_t *)(e + 1);
  /* Needs vqrt_auxv set above, and must precede the constructors, which may already print or look
     up capabilities. */
  vqrt_env = (orvel_env_record *)vqrt_getauxval(VQ_AT_ENV);
  for (vqrt_ctor_t *c = __init_array_start; c && c < __init_array_end; ++c)
    (*c)(argc, argv, envp);
  vqrt_exit(main(argc, argv, envp));
}

/* Standard output for library code that prints with printf or vfprintf(stdout, ...) (the
   runtime's diagnostic channels, vq_sleep's warning): weak stand-ins for the C library's,
   writing to the log. */
struct __STDIO_FILE_STRUCT *stdout __attribute__((weak)) = 0;

__attribute__((weak)) int vfprintf(struct __STDIO_FILE_STRUCT *stream, char const *fmt, va_list ap) {
  (void)stream;
  return vqrt_vprintf(fmt, ap);
}

__attribute__((weak)) int printf(char const *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  /* Going through vfprintf means a program that brings its own vfprintf also receives this output. */
  int n = vfprintf(stdout, fmt, ap);
  va_end(ap);
  return n;
}

/* An absent entry and one whose value is 0 both yield 0. */
vq_umword_t vqrt_getauxval(vq_umword_t type) {
  for (vq_umword_t *a = vqrt_auxv; a && a[0]; a += 2)
    if (a[0] == type)
      return a[1];
  return 0;
}

/* The '=' check rejects mere prefixes: "FOO" does not match "FOOBAR=1". The result points into the
   environment string itself. */
char const *vqrt_getenv(char const *name) {
  size_t n = strlen(name);
  for (char **e = vqrt_envp; e && *e; ++e)
    if (!strncmp(*e, name, n) && (*e)[n] == '=')
      return *e + n + 1;
  return 0;
}

vq_cap_idx_t vqrt_named_cap(char const *name) {
  if (!vqrt_env || !vqrt_env->caps)
    return VQ_INVALID_CAP;
  size_t n = strlen(name);
  /* A name of exactly 16 characters fills its field without a terminator, so the null is checked
     only for shorter ones. */
  for (orvel_env_cap_entry *c = (orvel_env_cap_entry *)vqrt_env->caps; c->flags != ORVEL_ENV_CAP_END_FLAGS; ++c)
    if (n <= 16 && !memcmp(c->name, name, n) && (n == 16 || c->name[n] == 0))
      return c->cap;
  return VQ_INVALID_CAP;
}

/* The error code is read from the UTCB, so call this before the thread's next IPC. Error 3 gives
   -2003. */
long vqrt_result(vq_msgtag_t t) {
  if (vq_msgtag_has_error(t))
    return -(2000 + (long)(vq_utcb()->error & VQ_UTCB_ERROR_MASK));
  return vq_msgtag_label(t);
}

/* Each message carries at most 488 bytes, 61 registers behind two header words. 1000 bytes go out
   as 488, 488 and 24, the last with a tag of 2 + 3 words. Before vqrt_env is set, the base log
   capability is used. */
void vqrt_printn(char const *s, size_t n) {
  vq_utcb_t *u = vq_utcb();
  vq_cap_idx_t log = vqrt_env ? vqrt_env->log : VQ_BASE_LOG_CAP;
  while (n) {
    size_t chunk = n > 488 ? 488 : n;
    u->mr[0] = 0;
    u->mr[1] = chunk;
    memcpy(&u->mr[2], s, chunk);
    vqrt_ipc(vq_msgtag(VQ_PROTO_LOG, 2 + (unsigned)((chunk + 7) / 8), 0, VQ_MSGTAG_SCHEDULE), log, VQ_SYSCALL_SEND, 0);
    s += chunk;
    n -= chunk;
  }
}

void vqrt_print(char const *s) { vqrt_printn(s, strlen(s)); }

void vqrt_exit(int status) {
  vq_utcb_t *u = vq_utcb();
  if (vqrt_env && !vq_is_invalid_cap(vqrt_env->parent)) {
    u->mr[0] = 0;                       /* operation 0: signal */
    u->mr[1] = 0;                       /* signal 0: the program ended */
    u->mr[2] = (vq_umword_t)(long)status;
    u->bdr = 0;
    u->br[0] = 0;
    vqrt_call(vqrt_env->parent, vq_msgtag(VQ_PROTO_PARENT, 3, 0, 0));
  }
  /* Reached without a valid parent or if the call to it returns; waiting here forever keeps the
     noreturn promise. */
  for (;;)
    vqrt_ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_RECV, 0);
}

vq_uint64_t vqrt_clock(void) {
  vq_kip_clock_fn f = (vq_kip_clock_fn)(VQ_KIP_DEFAULT_ADDR + VQ_KIP_CLOCK_ENTRY);
  return f();
}

void vqrt_sleep_us(vq_uint64_t us) {
  unsigned to;
  if (us == 0)
    to = VQ_TIMEOUT_ZERO;
  else {
    /* The timeout is a 10-bit mantissa with a power-of-two exponent. 5000 is halved three times to
       625, giving (3 << 10) | 625. Bits shifted out are lost, so 5001 waits just as long. */
    unsigned e = 0;
    while ((us >> e) > 0x3ff)
      ++e;
    to = (e << 10) | (unsigned)(us >> e);
  }
  vqrt_ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_RECV, VQ_IPC_BOTH_TIMEOUTS(0, to));
}

void *memcpy(void *d, void const *s, size_t n) {
  unsigned char *dd = d;
  unsigned char const *ss = s;
  while (n--)
    *dd++ = *ss++;
  return d;
}
void *memmove(void *d, void const *s, size_t n) {
  unsigned char *dd = d;
  unsigned char const *ss = s;
  /* Copying upwards when the target lies lower, and downwards otherwise, reads each overlapping
     source byte before it is overwritten. */
  if (dd < ss)
    while (n--)
      *dd++ = *ss++;
  else
    while (n--)
      dd[n] = ss[n];
  return d;
}
void *memset(void *d, int c, size_t n) {
  unsigned char *dd = d;
  while (n--)
    *dd++ = (unsigned char)c;
  return d;
}
int memcmp(void const *a, void const *b, size_t n) {
  unsigned char const *x = a, *y = b;
  for (; n; --n, ++x, ++y)
    if (*x != *y)
      return *x - *y;
  return 0;
}
size_t strlen(char const *s) {
  size_t n = 0;
  while (s[n])
    ++n;
  return n;
}
int strcmp(char const *a, char const *b) {
  while (*a && *a == *b)
    ++a, ++b;
  /* Compared as unsigned bytes, so 0x80 and above sort after ASCII even where char is signed. */
  return (unsigned char)*a - (unsigned char)*b;
}
/* Stops at n characters or a shared terminator, whichever comes first; n = 0 compares equal. */
int strncmp(char const *a, char const *b, size_t n) {
  for (; n; --n, ++a, ++b) {
    if (*a != *b)
      return (unsigned char)*a - (unsigned char)*b;
    if (!*a)
      return 0;
  }
  return 0;
}
