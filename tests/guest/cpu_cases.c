/* Guest code the CPU engine must keep bounded and cheap: loops closed only by indirect
   branches, hint instructions that wait, and exclusive-access loops. One case per argument;
   the endless cases end at the run's time limit. */
#include "rt/cases.h"

volatile unsigned long counter[2];

/* Loops that never leave the JIT by a direct branch. Each adds 1 to the word at x0 per turn
   where it has a place to do so. */
__asm__(".text\n"
        ".p2align 4\n"
        /* ret to itself: x30 holds the loop's own address. */
        "ret_loop:\n"
        "  adr x30, 1f\n"
        "1: ldr x1, [x0]\n"
        "  add x1, x1, #1\n"
        "  str x1, [x0]\n"
        "  ret\n"
        "br_loop:\n"
        "  adr x2, 1f\n"
        "1: br x2\n"
        "blr_loop:\n"
        "  adr x2, 1f\n"
        "1: blr x2\n"
        /* Fill every return-stack entry with the address of a ret that returns to itself:
           nine calls through the blr right before it, then the ret loops on entries that
           all predict it. */
        "rsb_loop:\n"
        "  mov x3, #17\n"
        "  adr x2, 3f\n"
        "0: subs x3, x3, #1\n"
        "  b.ne 1f\n"
        "  adr x2, 2f\n"
        "1: blr x2\n"
        "2: ret\n"
        "3: b 0b\n"
        /* Hints that wait: they must cost the rest of the slice, not a host loop. */
        "wfi_loop:\n"
        "1: wfi\n"
        "  b 1b\n"
        "wfe_loop:\n"
        "1: wfe\n"
        "  b 1b\n"
        "yield_loop:\n"
        "1: yield\n"
        "  b 1b\n"
        /* A store-exclusive that always succeeds: an atomic increment forever. */
        "xadd_loop:\n"
        "1: ldxr x1, [x0]\n"
        "  add x1, x1, #1\n"
        "  stxr w2, x1, [x0]\n"
        "  b 1b\n"
        /* One that never succeeds: a plain store to the granule between the pair. */
        "xfail_loop:\n"
        "1: ldxr x1, [x0]\n"
        "  str x1, [x0, #8]\n"
        "  stxr w2, x1, [x0]\n"
        "  cbnz w2, 1b\n"
        "  b 1b\n"
        /* A spin lock held elsewhere: swap 1 into a word that holds 1, until it held 0. */
        "xswap_loop:\n"
        "  mov x3, #1\n"
        "1: ldaxr x1, [x0]\n"
        "  stlxr w2, x3, [x0]\n"
        "  cbnz w2, 1b\n"
        "  cbnz x1, 1b\n"
        "  ret\n"
        /* Waiting for a lock word another thread would have to clear: load-exclusive only. */
        "xspin_loop:\n"
        "1: ldaxr x1, [x0]\n"
        "  cbnz x1, 1b\n"
        "  ret\n");

#define LOOP __attribute__((visibility("hidden"))) void
LOOP ret_loop(volatile unsigned long *);
LOOP br_loop(void);
LOOP blr_loop(void);
LOOP rsb_loop(void);
LOOP wfi_loop(void);
LOOP wfe_loop(void);
LOOP yield_loop(void);
LOOP xadd_loop(volatile unsigned long *);
LOOP xfail_loop(volatile unsigned long *);
LOOP xswap_loop(volatile unsigned long *);
LOOP xspin_loop(volatile unsigned long *);

static volatile unsigned long words[16] __attribute__((aligned(64)));

static int case_ret(void) {
  ret_loop(&counter[0]);
  return 0;
}
static int case_br(void) {
  br_loop();
  return 0;
}
static int case_blr(void) {
  blr_loop();
  return 0;
}
static int case_rsb(void) {
  rsb_loop();
  return 0;
}
static int case_wfi(void) {
  wfi_loop();
  return 0;
}
static int case_wfe(void) {
  wfe_loop();
  return 0;
}
static int case_yield(void) {
  yield_loop();
  return 0;
}
static int case_xadd(void) {
  xadd_loop(&words[0]);
  return 0;
}
static int case_xfail(void) {
  xfail_loop(&words[0]);
  return 0;
}
static int case_xswap(void) {
  words[0] = 1;
  xswap_loop(&words[0]);
  return 0;
}
static int case_xspin(void) {
  words[0] = 1;
  xspin_loop(&words[0]);
  return 0;
}

/* Round-robin preemption reaches threads that loop only through ret: two of them at a
   lower priority than main both make progress while main sleeps. */
static void spin0(void) { ret_loop(&counter[0]); }
static void spin1(void) { ret_loop(&counter[1]); }

static int case_ret_threads(void) {
  long r[4];
  vqrt_start_thread(spin0, 1, 1, r);
  vqrt_start_thread(spin1, 2, 1, r);
  vqrt_sleep_us(5000);
  unsigned long a = counter[0], b = counter[1];
  vqrt_printf("both-ran %s\n", a > 1000 && b > 1000 ? "yes" : "no");
  return 0;
}

/* A waiting thread does not hold up the others: main, in a wfi loop for 2 ms at the same
   priority as a worker, idles through its slices while the worker runs in its own. */
static void counter_thread(void) {
  for (;;)
    ++counter[1];
}

static int case_wfi_shares(void) {
  long r[4];
  vqrt_start_thread(counter_thread, 1, 2, r);
  vq_uint64_t until = vqrt_clock() + 2000;
  while (vqrt_clock() < until)
    __asm__ volatile("wfi");
  return 0;
}

static struct rt_case const cases[] = {
    {"ret", case_ret},         {"br", case_br},       {"blr", case_blr},
    {"rsb", case_rsb},         {"wfi", case_wfi},     {"wfe", case_wfe},
    {"yield", case_yield},     {"xadd", case_xadd},   {"xfail", case_xfail},
    {"xswap", case_xswap},     {"xspin", case_xspin},     {"ret_threads", case_ret_threads},
    {"wfi_shares", case_wfi_shares},
};

int main(int argc, char **argv, char **envp) {
  (void)envp;
  return rt_run_case(argc, argv, cases, sizeof cases / sizeof cases[0]);
}
