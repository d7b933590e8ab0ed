/* Small utilities: timeouts, sleeping, pseudo-random numbers, kernel-debugger printing,
   thread creation, the backtrace placeholder. */
#pragma once
#include <vq/sys/sched.h>
#include <vq/sys/types.h>
#include <vq/sys/utcb.h>

VQ_BEGIN_DECLS

/* Microseconds as a 16-bit relative timeout: 0 gives the zero timeout 0x0400, more than
   2^41 - 1 gives 0 (never); otherwise m * 2^e with the ten leading bits of us. */
unsigned short vqutil_micros2vqto(unsigned long us);

/* Sleep: a receive from nobody with the converted timeout. Any end other than the receive
   timeout is reported ("vq_sleep(): IPC error %02x\n") and otherwise ignored. */
void vq_sleep(unsigned ms);
void vq_usleep(unsigned long us);

/* 32-bit linear congruential generator, state initially 1; results 0..65535. Not
   thread-safe. */
void vqutil_srand(unsigned seed);
int vqutil_rand(void);

/* Formats into one static 500-byte buffer and prints at most 488 bytes of it through the
   kernel debugger; the caller's message registers are kept. Returns the formatted length. */
int vq_kprintf(char const *fmt, ...) __attribute__((format(printf, 1, 2)));

/* No frames are ever reported: returns 0. */
int vqutil_backtrace(void **pc_array, int max);

/* Create a kernel thread in slot `thread` through `factory`, set its pager, bind it to
   `task` with the UTCB at `utcb`, set pc and sp, and start it on `scheduler` with
   *sched_param. With an invalid scheduler the thread is left unstarted and 0 returned.
   Returns 0, or the first failure: -(2000 + e) for IPC error e, else the non-zero label. */
long vqutil_create_thread(vq_cap_idx_t thread, vq_umword_t utcb, vq_cap_idx_t factory, vq_umword_t pc,
                          vq_umword_t sp, vq_cap_idx_t pager, vq_cap_idx_t task, vq_cap_idx_t scheduler,
                          vq_sched_param_t const *sched_param);

VQ_END_DECLS
