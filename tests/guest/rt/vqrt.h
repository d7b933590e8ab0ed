/* Freestanding test runtime: entry, kernel entry, printing through the log, exit via the parent. */
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <vq/sys/env.h>
#include <vq/sys/ipc.h>
#include <vq/sys/kip.h>
#include <vq/sys/msgtag.h>
#include <vq/sys/sched.h>
#include <vq/sys/utcb.h>

VQ_BEGIN_DECLS

vq_umword_t __vq_sys_syscall(vq_umword_t tag, vq_umword_t zero, vq_umword_t dest, vq_umword_t timeout);

static inline vq_utcb_t *vq_utcb(void) {
  vq_utcb_t *u;
  __asm__ volatile("mrs %0, tpidrro_el0" : "=r"(u));
  return u;
}

/* One IPC: tag, destination selector | operation bits, timeout word. Returns the reply tag. */
static inline vq_msgtag_t vqrt_ipc(vq_msgtag_t tag, vq_cap_idx_t dest, unsigned op, vq_umword_t timeout) {
  vq_msgtag_t r;
  r.raw = (long)__vq_sys_syscall((vq_umword_t)tag.raw, 0, (dest & ~(vq_umword_t)VQ_CAP_OPMASK) | op, timeout);
  return r;
}
static inline vq_msgtag_t vqrt_call(vq_cap_idx_t dest, vq_msgtag_t tag) { return vqrt_ipc(tag, dest, VQ_SYSCALL_CALL, 0); }

/* Outcome of a call: -(2000 + e) on IPC failure, else the label. */
long vqrt_result(vq_msgtag_t t);

extern orvel_env_record *vqrt_env;
extern char **vqrt_envp;
extern vq_umword_t *vqrt_auxv;

void vqrt_printn(char const *s, size_t n);
void vqrt_print(char const *s);
int vqrt_printf(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
int vqrt_vprintf(char const *fmt, va_list ap);  /* at most 1023 bytes of it */
int vqrt_vsnprintf(char *buf, size_t size, char const *fmt, va_list ap);
int vqrt_snprintf(char *buf, size_t size, char const *fmt, ...) __attribute__((format(printf, 3, 4)));
void vqrt_exit(int status) __attribute__((noreturn));
vq_umword_t vqrt_getauxval(vq_umword_t type);
char const *vqrt_getenv(char const *name);
vq_cap_idx_t vqrt_named_cap(char const *name);
vq_uint64_t vqrt_clock(void);  /* kernel clock through the KIP routine */
void vqrt_sleep_us(vq_uint64_t us);

/* Kernel threads (rt/threads.c). vqrt_start_thread creates, binds to UTCB `idx` of the task,
   points at fn on a stack of its own (four of them) and runs a thread; results[] holds the
   four outcomes. */
vq_cap_idx_t vqrt_alloc_slot(void);
long vqrt_factory_create(long proto, vq_cap_idx_t slot);
long vqrt_thread_bind(vq_cap_idx_t th, vq_umword_t utcb);
long vqrt_thread_ex_regs(vq_cap_idx_t th, vq_umword_t flags, vq_umword_t pc, vq_umword_t sp);
long vqrt_run_thread(vq_cap_idx_t th, unsigned prio);
vq_cap_idx_t vqrt_start_thread(void (*fn)(void), unsigned idx, unsigned prio, long results[4]);

/* Weak stand-ins for the C library's standard output, to the log. */
struct __STDIO_FILE_STRUCT;
extern struct __STDIO_FILE_STRUCT *stdout;
int vfprintf(struct __STDIO_FILE_STRUCT *stream, char const *fmt, va_list ap);

void *memcpy(void *d, void const *s, size_t n);
void *memset(void *d, int c, size_t n);
void *memmove(void *d, void const *s, size_t n);
int memcmp(void const *a, void const *b, size_t n);
size_t strlen(char const *s);
int strcmp(char const *a, char const *b);
int strncmp(char const *a, char const *b, size_t n);

#ifndef __cplusplus
int main(int argc, char **argv, char **envp);
#endif

VQ_END_DECLS
