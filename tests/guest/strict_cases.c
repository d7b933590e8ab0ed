/* How strictly the simulated kernel models threads: the exclusive monitor, page faults and
   exceptions handed to a guest pager and exception handler, threads without either, and
   capability rights. One case per argument, results printed one per line. */
#include "rt/cases.h"

#define CHECKPOINT(...) vqrt_printf(__VA_ARGS__)

static vq_utcb_t *U;

#define PROTO_PAGE_FAULT (-2L)
#define PROTO_EXCEPTION (-5L)
#define FAULT_VA 0x700000000UL /* nothing is mapped here */

static long sleep_us(unsigned to) {
  return vqrt_result(vqrt_ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_RECV, VQ_IPC_BOTH_TIMEOUTS(0, to)));
}
static void yield(void) { sleep_us(VQ_TIMEOUT_ZERO); }

/* ---------------------------------------------------------------- exclusive monitor */
static inline unsigned long ldxr(unsigned long volatile *p) {
  unsigned long v;
  __asm__ volatile("ldxr %0, [%1]" : "=r"(v) : "r"(p) : "memory");
  return v;
}
static inline unsigned stxr(unsigned long volatile *p, unsigned long v) {
  unsigned st;
  __asm__ volatile("stxr %w0, %2, [%1]" : "=&r"(st) : "r"(p), "r"(v) : "memory");
  return st; /* 0: stored */
}
static inline unsigned long ldaxr(unsigned long volatile *p) {
  unsigned long v;
  __asm__ volatile("ldaxr %0, [%1]" : "=r"(v) : "r"(p) : "memory");
  return v;
}
static inline unsigned stlxr(unsigned long volatile *p, unsigned long v) {
  unsigned st;
  __asm__ volatile("stlxr %w0, %2, [%1]" : "=&r"(st) : "r"(p), "r"(v) : "memory");
  return st; /* 0: stored */
}

/* The monitored word and its granule neighbour share a page; flags live on other pages. */
static struct {
  unsigned long volatile word;
  unsigned long pad[7];
  unsigned long volatile other_granule;
} mon __attribute__((aligned(4096)));
static int volatile marked __attribute__((aligned(4096)));
static int volatile changed;

/* Another thread changes the word from 1 to 2 and back while the main thread holds its
   mark, and only runs because the main thread's slice ends. */
static void aba_other(void) {
  while (!marked)
    ;
  mon.word = 2;
  mon.word = 1;
  changed = 1;
  for (;;)
    sleep_us(VQ_TIMEOUT_NEVER);
}

static int case_aba_threads(void) {
  long r[4];
  mon.word = 1;
  vqrt_start_thread(aba_other, 1, 2, r);
  unsigned long seen = ldxr(&mon.word);
  marked = 1;
  while (!changed)
    ;
  unsigned st = stxr(&mon.word, 5);
  CHECKPOINT("aba-threads seen=%lu store-exclusive=%s word=%lu\n", seen, st ? "failed" : "stored", mon.word);
  return 0;
}

/* Within one thread: every store to the granule, and every kernel entry, clears the mark;
   stores elsewhere on the page do not. */
static int case_aba_self(void) {
  mon.word = 1;
  ldxr(&mon.word);
  CHECKPOINT("plain %s\n", stxr(&mon.word, 2) ? "failed" : "stored");

  ldxr(&mon.word);
  mon.word = 7;
  mon.word = 2;
  CHECKPOINT("same-value-restored %s\n", stxr(&mon.word, 3) ? "failed" : "stored");

  ldxr(&mon.word);
  mon.other_granule = 9;
  CHECKPOINT("other-granule %s\n", stxr(&mon.word, 4) ? "failed" : "stored");

  ldxr(&mon.word);
  yield();
  CHECKPOINT("kernel-entry %s\n", stxr(&mon.word, 5) ? "failed" : "stored");

  ldxr(&mon.word);
  CHECKPOINT("other-address %s\n", stxr((unsigned long volatile *)&mon.pad[0], 6) ? "failed" : "stored");
  CHECKPOINT("word=%lu\n", mon.word);
  return 0;
}

/* The acquire and release forms of each size, and of pairs, are exclusives like the plain
   ones: with nothing stored between they store, after a store restoring the value they fail. */
static struct {
  unsigned long pair[2];
  unsigned int w;
  unsigned short h;
  unsigned char b;
} ord __attribute__((aligned(4096)));

#define ORDERED_EXCLUSIVE(name, type, ld, st)                                              \
  static unsigned name(type volatile *p, int restore) {                                    \
    type v;                                                                                \
    unsigned s;                                                                            \
    __asm__ volatile(ld " %w0, [%1]" : "=&r"(v) : "r"(p) : "memory");                      \
    if (restore)                                                                           \
      *p = v;                                                                              \
    __asm__ volatile(st " %w0, %w2, [%1]" : "=&r"(s) : "r"(p), "r"(v + 1) : "memory");     \
    return s;                                                                              \
  }
ORDERED_EXCLUSIVE(ordered_b, unsigned char, "ldaxrb", "stlxrb")
ORDERED_EXCLUSIVE(ordered_h, unsigned short, "ldaxrh", "stlxrh")
ORDERED_EXCLUSIVE(ordered_w, unsigned int, "ldaxr", "stlxr")

static unsigned ordered_pair(unsigned long volatile *p, int restore) {
  unsigned long lo, hi;
  unsigned s;
  __asm__ volatile("ldaxp %0, %1, [%2]" : "=&r"(lo), "=&r"(hi) : "r"(p) : "memory");
  if (restore)
    p[1] = hi;
  __asm__ volatile("stlxp %w0, %2, %3, [%1]" : "=&r"(s) : "r"(p), "r"(lo + 1), "r"(hi + 1) : "memory");
  return s;
}

static int case_ordered_forms(void) {
  static char const *const result[2] = {"stored", "failed"};
  ord.b = 0x10;
  ord.h = 0x2000;
  ord.w = 0x30000000;
  ord.pair[0] = 40;
  ord.pair[1] = 50;
  for (int restore = 0; restore < 2; ++restore)
    CHECKPOINT("%s: b %s h %s w %s pair %s\n", restore ? "restored" : "untouched",
               result[ordered_b(&ord.b, restore) != 0], result[ordered_h(&ord.h, restore) != 0],
               result[ordered_w(&ord.w, restore) != 0], result[ordered_pair(ord.pair, restore) != 0]);
  CHECKPOINT("b=%u h=%u w=%u pair=%lu,%lu\n", (unsigned)ord.b, (unsigned)ord.h, ord.w, ord.pair[0], ord.pair[1]);
  return 0;
}

/* Two threads counting with load/store-exclusive loops under preemption: no update lost. */
#define COUNT_EACH 200000UL
static int volatile counters_done;
static void count_up(void) {
  for (unsigned long i = 0; i < COUNT_EACH; ++i) {
    unsigned long v;
    do
      v = ldxr(&mon.word);
    while (stxr(&mon.word, v + 1));
  }
  __atomic_fetch_add(&counters_done, 1, __ATOMIC_SEQ_CST);
  for (;;)
    sleep_us(VQ_TIMEOUT_NEVER);
}

/* The same with acquire and release: a counter as the C library's atomics keep it. */
static void count_up_ordered(void) {
  for (unsigned long i = 0; i < COUNT_EACH; ++i) {
    unsigned long v;
    do
      v = ldaxr(&mon.word);
    while (stlxr(&mon.word, v + 1));
  }
  __atomic_fetch_add(&counters_done, 1, __ATOMIC_SEQ_CST);
  for (;;)
    sleep_us(VQ_TIMEOUT_NEVER);
}

static int count_in_two_threads(void (*fn)(void)) {
  long r[4];
  mon.word = 0;
  vqrt_start_thread(fn, 1, 2, r);
  vqrt_start_thread(fn, 2, 2, r);
  while (counters_done < 2)
    sleep_us(1000);
  CHECKPOINT("count %lu of %lu\n", mon.word, 2 * COUNT_EACH);
  return 0;
}
static int case_llsc_count(void) { return count_in_two_threads(count_up); }
static int case_llsc_count_ordered(void) { return count_in_two_threads(count_up_ordered); }

/* ---------------------------------------------------------------- pager and exception handler */

/* Thread control: pager and exception handler (when valid) and binding to UTCB `idx`,
   with the task capability sent with `task_rights`. */
static long thread_control(vq_cap_idx_t th, vq_umword_t flags, vq_cap_idx_t pager, vq_cap_idx_t exc, unsigned idx,
                           unsigned task_rights) {
  U->mr[0] = flags;
  U->mr[1] = pager;
  U->mr[2] = exc;
  U->mr[3] = 0;
  U->mr[4] = 0;
  U->mr[5] = vqrt_env->first_free_utcb + 1024 * (vq_umword_t)idx;
  U->mr[6] = VQ_ITEM_MAP;
  U->mr[7] = vq_obj_fpage(VQ_BASE_TASK_CAP, task_rights);
  U->br[0] = 0;
  return vqrt_result(vqrt_call(th, vq_msgtag(VQ_PROTO_THREAD, 6, 1, 0)));
}

static char worker_stack[8192] __attribute__((aligned(16)));

/* A worker on UTCB `idx` whose pager and exception handler are set as given (SELF: the
   worker's own capability). */
#define SELF 1UL
static vq_cap_idx_t start_worker(void (*fn)(void), vq_umword_t flags, vq_cap_idx_t pager, vq_cap_idx_t exc,
                                 unsigned idx) {
  vq_cap_idx_t th = vqrt_alloc_slot();
  long a = vqrt_factory_create(VQ_PROTO_THREAD, th);
  if (pager == SELF)
    pager = th;
  if (exc == SELF)
    exc = th;
  long b = thread_control(th, flags, pager, exc, idx, 7);
  long c = vqrt_thread_ex_regs(th, 0, (vq_umword_t)fn, (vq_umword_t)(worker_stack + sizeof worker_stack));
  long d = vqrt_run_thread(th, 2);
  if (a || b || c || d)
    CHECKPOINT("start-worker %ld %ld %ld %ld\n", a, b, c, d);
  return th;
}

/* What the pager saw, printed by the main thread afterwards (printing would overwrite the
   pager's message registers). */
static char pager_page[4096] __attribute__((aligned(4096)));
static struct {
  vq_umword_t label, w0, w1, w2, w3;
} seen_msg[8];
static unsigned volatile seen_count;
/* 0 map; 1 refuse; 2 reply without mapping; 3 never reply; 4 wait again without replying
   to the first fault, map later ones */
static int pager_mode;
static vq_umword_t volatile worker_sp;

static void pager(void) {
  vq_utcb_t *u = vq_utcb();
  vq_msgtag_t t = vqrt_ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_WAIT, 0);
  for (;;) {
    long label = vq_msgtag_label(t);
    unsigned n = seen_count;
    if (n < 8) {
      seen_msg[n].label = (vq_umword_t)label;
      seen_msg[n].w0 = u->mr[0];
      seen_msg[n].w1 = u->mr[1];
      seen_msg[n].w2 = u->mr[2];
      seen_msg[n].w3 = vq_msgtag_words(t) > 3 ? u->mr[3] : 0;
      seen_count = n + 1;
    }
    if (label == PROTO_PAGE_FAULT && pager_mode == 3) {
      for (;;)
        sleep_us(VQ_TIMEOUT_NEVER);
    }
    if (label == PROTO_PAGE_FAULT && pager_mode == 4 && n == 0) {
      t = vqrt_ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_WAIT, 0);
      continue;
    }
    if (label == PROTO_PAGE_FAULT && (pager_mode == 0 || pager_mode == 4)) {
      *(unsigned long *)pager_page = 42;
      u->mr[0] = VQ_ITEM_MAP;
      u->mr[1] = vq_mem_fpage((vq_umword_t)pager_page, 12, VQ_FPAGE_R | VQ_FPAGE_W);
      t = vqrt_ipc(vq_msgtag(0, 0, 1, 0), VQ_INVALID_CAP, VQ_SYSCALL_REPLY_AND_WAIT, 0);
    } else if (label == PROTO_PAGE_FAULT) {
      t = vqrt_ipc(vq_msgtag(pager_mode == 1 ? -14 : 0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_REPLY_AND_WAIT, 0);
    } else if (label == PROTO_EXCEPTION) {
      /* A breakpoint or undefined instruction resumes after it; a raised exception where
         the thread stood. */
      vq_umword_t kind = u->mr[0], pc = u->mr[1];
      u->mr[0] = kind == 1 || kind == 2 ? pc + 4 : ~0UL;
      u->mr[1] = ~0UL;
      t = vqrt_ipc(vq_msgtag(0, 2, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_REPLY_AND_WAIT, 0);
    } else {
      t = vqrt_ipc(vq_msgtag(-38, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_REPLY_AND_WAIT, 0);
    }
  }
}

static unsigned long volatile read_back;
static int volatile worker_done;
extern char brk_here[];

static void worker(void) {
  unsigned long volatile *p = (unsigned long volatile *)FAULT_VA;
  read_back = *p;                            /* read fault: the pager maps its page */
  *(unsigned long volatile *)(FAULT_VA + 0x10008) = 1234; /* write fault, another page */
  __asm__ volatile("mov %0, sp" : "=r"(worker_sp));
  __asm__ volatile("brk_here: brk #3");        /* to the exception handler, resumed after it */
  __asm__ volatile(".word 0x00000000");     /* undefined */
  vqrt_thread_ex_regs(VQ_INVALID_CAP, 0x20000, ~0UL, ~0UL); /* raised in itself */
  worker_done = 1;
  for (;;)
    sleep_us(VQ_TIMEOUT_NEVER);
}
__asm__(".globl brk_here");

static void (*faulting_fn)(void) = worker;

static void print_seen(void) {
  for (unsigned i = 0; i < seen_count && i < 8; ++i) {
    long label = (long)seen_msg[i].label;
    if (label == PROTO_PAGE_FAULT)
      CHECKPOINT("page-fault addr=0x%lx access=%lu pc-in-worker=%s\n", (unsigned long)seen_msg[i].w0,
                 (unsigned long)seen_msg[i].w1,
                 seen_msg[i].w2 >= (vq_umword_t)faulting_fn && seen_msg[i].w2 < (vq_umword_t)faulting_fn + 256 ? "yes" : "no");
    else if (label == PROTO_EXCEPTION)
      CHECKPOINT("exception kind=%lu at-brk=%s sp=%s insn=0x%lx\n", (unsigned long)seen_msg[i].w0,
                 seen_msg[i].w1 == (vq_umword_t)brk_here ? "yes" : "no",
                 seen_msg[i].w2 == worker_sp ? "worker's" : "other", (unsigned long)seen_msg[i].w3);
    else
      CHECKPOINT("message %ld\n", label);
  }
}

static int case_pager(void) {
  long r[4];
  vq_cap_idx_t pg = vqrt_start_thread(pager, 1, 2, r);
  start_worker(worker, 0x1210000, pg, pg, 2);
  while (!worker_done)
    sleep_us(1000);
  print_seen();
  CHECKPOINT("worker read %lu, pager sees %lu\n", read_back, *(unsigned long *)(pager_page + 8));
  return 0;
}

/* The pager refuses, or answers without mapping anything: the run ends. */
static void touch(void) {
  (void)*(unsigned long volatile *)FAULT_VA;
  CHECKPOINT("touched\n");
  for (;;)
    sleep_us(VQ_TIMEOUT_NEVER);
}

static int pager_fails(int mode) {
  long r[4];
  pager_mode = mode;
  vq_cap_idx_t pg = vqrt_start_thread(pager, 1, 2, r);
  start_worker(touch, 0x1210000, pg, pg, 2);
  for (;;)
    sleep_us(VQ_TIMEOUT_NEVER);
}
static int case_pager_refuses(void) { return pager_fails(1); }

/* Its pager deleted while the thread waits for it: the thread retries, and finds no pager. */
static int case_pager_deleted(void) {
  long r[4];
  pager_mode = 3;
  vq_cap_idx_t pg = vqrt_start_thread(pager, 1, 2, r);
  start_worker(touch, 0x1210000, pg, pg, 2);
  while (!seen_count)
    sleep_us(100);
  U->mr[0] = 1;
  U->mr[1] = 0xc0000000;
  U->mr[2] = vq_obj_fpage(pg, 7);
  long u = vqrt_result(vqrt_call(VQ_BASE_TASK_CAP, vq_msgtag(VQ_PROTO_TASK, 3, 0, 0)));
  CHECKPOINT("unmap %ld\n", u);
  for (;;)
    sleep_us(VQ_TIMEOUT_NEVER);
}

/* A canceled page-fault IPC: the thread retries the access and faults again. */
static int case_pager_canceled(void) {
  long r[4];
  pager_mode = 4;
  faulting_fn = touch;
  vq_cap_idx_t pg = vqrt_start_thread(pager, 1, 2, r);
  vq_cap_idx_t w = start_worker(touch, 0x1210000, pg, pg, 2);
  while (!seen_count)
    sleep_us(100);
  CHECKPOINT("cancel %ld\n", vqrt_thread_ex_regs(w, 0x10000, ~0UL, ~0UL));
  sleep_us(1000);
  print_seen();
  return 0;
}
static int case_pager_maps_nothing(void) { return pager_fails(2); }

/* A thread bound without a pager, or with an object that is no pager. */
static void touch_low(void) {
  (void)*(int volatile *)0x10;
  for (;;)
    sleep_us(VQ_TIMEOUT_NEVER);
}
static int case_no_pager(void) {
  start_worker(touch_low, 0x200000, VQ_INVALID_CAP, VQ_INVALID_CAP, 2);
  for (;;)
    sleep_us(VQ_TIMEOUT_NEVER);
}
static int case_self_pager(void) {
  start_worker(touch_low, 0x210000, SELF, VQ_INVALID_CAP, 2);
  for (;;)
    sleep_us(VQ_TIMEOUT_NEVER);
}
static int case_log_pager(void) {
  start_worker(touch_low, 0x210000, vqrt_env->log, VQ_INVALID_CAP, 2);
  for (;;)
    sleep_us(VQ_TIMEOUT_NEVER);
}

/* The region manager pages a thread bound with it as pager; no exception handler is set. */
static void brk_after_stack(void) {
  char volatile buf[64];
  buf[0] = 1; /* on the worker's stack */
  __asm__ volatile("brk #9");
  for (;;)
    sleep_us(VQ_TIMEOUT_NEVER);
}
static int case_no_handler(void) {
  start_worker(brk_after_stack, 0x210000, vqrt_env->rm, VQ_INVALID_CAP, 2);
  for (;;)
    sleep_us(VQ_TIMEOUT_NEVER);
}

/* An exception raised in another thread, together with canceling its IPC: the thread
   takes it on its way back from the canceled call, whose outcome it then sees. */
static long volatile sleep_result = 1;
static void sleeper(void) {
  sleep_result = sleep_us(VQ_TIMEOUT_NEVER);
  worker_done = 1;
  for (;;)
    sleep_us(VQ_TIMEOUT_NEVER);
}
static int case_raise_other(void) {
  long r[4];
  vq_cap_idx_t pg = vqrt_start_thread(pager, 1, 2, r);
  vq_cap_idx_t w = start_worker(sleeper, 0x1210000, pg, pg, 2);
  sleep_us(1000);
  CHECKPOINT("raise %ld\n", vqrt_thread_ex_regs(w, 0x30000, ~0UL, ~0UL));
  while (!worker_done)
    sleep_us(1000);
  for (unsigned i = 0; i < seen_count; ++i)
    CHECKPOINT("exception kind=%lu pc=%s\n", (unsigned long)seen_msg[i].w0,
               seen_msg[i].w1 == (vq_umword_t)__vq_sys_syscall + 4 ? "after-the-kernel-entry" : "elsewhere");
  CHECKPOINT("sleep %ld\n", sleep_result);
  return 0;
}

/* ---------------------------------------------------------------- capability rights */
static long call(vq_cap_idx_t dest, long label, unsigned words, unsigned items) {
  return vqrt_result(vqrt_ipc(vq_msgtag(label, words, items, 0), dest, VQ_SYSCALL_CALL, 0));
}

static long new_dataspace(vq_cap_idx_t slot, long size) {
  U->mr[0] = (vq_umword_t)VQ_PROTO_DATASPACE;
  U->mr[1] = 0x80081;
  U->mr[2] = (vq_umword_t)size;
  U->mr[3] = 0x80081;
  U->mr[4] = 0;
  U->mr[5] = 0x80081;
  U->mr[6] = 0;
  U->bdr = 0;
  U->br[0] = slot | VQ_RCV_ITEM_CAP;
  U->br[1] = 0;
  return call(vqrt_env->mem_alloc, VQ_PROTO_FACTORY, 7, 0);
}

#define WINDOW 0x600000000UL
static long ds_map(vq_cap_idx_t ds, vq_umword_t flags, vq_umword_t at) {
  U->mr[0] = 0;
  U->mr[1] = 0;
  U->mr[2] = 0;
  U->mr[3] = flags;
  U->bdr = 0;
  U->br[0] = VQ_RCV_ITEM_MEM;
  U->br[1] = vq_mem_fpage(at, 12, 0);
  U->br[2] = 0;
  return call(ds, VQ_PROTO_DATASPACE, 4, 0);
}

static long ds_clear(vq_cap_idx_t ds) {
  U->mr[0] = 1;
  U->mr[1] = 0;
  U->mr[2] = 4096;
  U->br[0] = 0;
  return call(ds, VQ_PROTO_DATASPACE, 3, 0);
}

static long rm_attach(vq_umword_t *start, unsigned flags, vq_cap_idx_t ds, unsigned rights) {
  U->mr[0] = 0;
  U->mr[1] = 0;
  U->mr[2] = 4096;
  U->mr[3] = flags | 0x20000; /* search for an address */
  U->mr[4] = 0;
  U->mr[5] = 12;
  U->mr[6] = ds;
  U->mr[7] = VQ_ITEM_MAP;
  U->mr[8] = vq_obj_fpage(ds, rights);
  U->br[0] = 0;
  long r = call(vqrt_env->rm, VQ_PROTO_RM, 7, 1);
  *start = U->mr[0];
  return r;
}

/* Receives one capability into `ro_slot` and answers: what it got is what was sent. */
static vq_cap_idx_t ro_slot;
static vq_umword_t volatile received_word;
static void receiver(void) {
  vq_utcb_t *u = vq_utcb();
  u->bdr = 0;
  u->br[0] = ro_slot | VQ_RCV_ITEM_CAP;
  u->br[1] = 0;
  vq_msgtag_t t = vqrt_ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_WAIT, 0);
  received_word = u->mr[vq_msgtag_words(t) + 1];
  vqrt_ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_REPLY_ONLY, 0);
  for (;;)
    sleep_us(VQ_TIMEOUT_NEVER);
}

static int case_rights(void) {
  vq_cap_idx_t ds = vqrt_alloc_slot();
  CHECKPOINT("dataspace %ld\n", new_dataspace(ds, 0x4000));
  ro_slot = vqrt_alloc_slot();
  long r[4];
  vq_cap_idx_t rcv = vqrt_start_thread(receiver, 1, 2, r);
  /* Hand the dataspace on with the read right only. */
  U->mr[0] = VQ_ITEM_MAP;
  U->mr[1] = vq_obj_fpage(ds, 4);
  U->br[0] = 0;
  CHECKPOINT("send-read-only %ld rights=%lu\n", call(rcv, 0, 0, 1), (unsigned long)(received_word & 0xf));

  CHECKPOINT("map-write-through-read-only %ld\n", ds_map(ro_slot, VQ_FPAGE_R | VQ_FPAGE_W, WINDOW));
  CHECKPOINT("map-read-through-read-only %ld\n", ds_map(ro_slot, VQ_FPAGE_R, WINDOW));
  CHECKPOINT("map-write-through-full %ld\n", ds_map(ds, VQ_FPAGE_R | VQ_FPAGE_W, WINDOW + 0x1000));
  CHECKPOINT("clear-through-read-only %ld\n", ds_clear(ro_slot));
  CHECKPOINT("clear-through-full %ld\n", ds_clear(ds));

  vq_umword_t at = 0;
  CHECKPOINT("attach-rw-read-only-cap %ld\n", rm_attach(&at, VQ_FPAGE_R | VQ_FPAGE_W, ro_slot, 7));
  CHECKPOINT("attach-rw-sent-read-only %ld\n", rm_attach(&at, VQ_FPAGE_R | VQ_FPAGE_W, ds, 4));
  CHECKPOINT("attach-rx-read-only-cap %ld\n", rm_attach(&at, VQ_FPAGE_R | VQ_FPAGE_X, ro_slot, 7));
  CHECKPOINT("attach-r-sent-without-rights %ld\n", rm_attach(&at, VQ_FPAGE_R, ds, 0));
  CHECKPOINT("attach-rw-sent-rw %ld\n", rm_attach(&at, VQ_FPAGE_R | VQ_FPAGE_W, ds, 5));

  vq_cap_idx_t th = vqrt_alloc_slot();
  vqrt_factory_create(VQ_PROTO_THREAD, th);
  CHECKPOINT("bind-task-without-rights %ld\n", thread_control(th, 0x200000, 0, 0, 3, 0));
  CHECKPOINT("bind-task-read-only %ld\n", thread_control(th, 0x200000, 0, 0, 3, 4));
  CHECKPOINT("bind-task-full %ld\n", thread_control(th, 0x200000, 0, 0, 3, 7));
  return 0;
}

/* Accesses that straddle the end of memory: the part in the page is done, the rest faults.
   `argv` picks a load or a store. */
#define LONE_PAGE 0x500000000UL
static int straddle(int store) {
  vq_cap_idx_t ds = vqrt_alloc_slot();
  new_dataspace(ds, 0x1000);
  vq_umword_t at = LONE_PAGE;
  U->mr[0] = 0;
  U->mr[1] = LONE_PAGE;
  U->mr[2] = 4096;
  U->mr[3] = VQ_FPAGE_R | VQ_FPAGE_W;
  U->mr[4] = 0;
  U->mr[5] = 12;
  U->mr[6] = ds;
  U->mr[7] = VQ_ITEM_MAP;
  U->mr[8] = vq_obj_fpage(ds, 7);
  U->br[0] = 0;
  CHECKPOINT("attach %ld\n", call(vqrt_env->rm, VQ_PROTO_RM, 7, 1));
  unsigned long volatile *last = (unsigned long volatile *)(at + 0xff8);
  *last = 0x1111111111111111UL; /* maps the page */
  unsigned long volatile *across = (unsigned long volatile *)(at + 0xffc);
  if (store)
    *across = 0x2222222222222222UL;
  else
    CHECKPOINT("loaded %lx\n", *across);
  CHECKPOINT("after %lx\n", *last);
  return 0;
}
static int case_straddle_load(void) { return straddle(0); }
static int case_straddle_store(void) { return straddle(1); }

/* ---------------------------------------------------------------- system-call ABI */
/* Task capability equality of `a` and `b` through the raw entry, with the second argument
   and the destination's reserved bits as given. */
static long cap_equal_raw(vq_cap_idx_t a, vq_cap_idx_t b, vq_umword_t second, vq_umword_t reserved) {
  U->mr[0] = 2;
  U->mr[1] = a;
  U->mr[2] = b;
  U->bdr = 0;
  U->br[0] = 0;
  vq_msgtag_t t;
  t.raw = (long)__vq_sys_syscall((vq_umword_t)vq_msgtag(VQ_PROTO_TASK, 3, 0, 0).raw, second,
                                 VQ_BASE_TASK_CAP | reserved | VQ_SYSCALL_CALL, 0);
  return vqrt_result(t);
}

/* Each rule broken once on purpose, then one of them ten more times; every call is still
   carried out as if the word were 0 and the bits clear. */
static int case_abi(void) {
  vq_cap_idx_t log = vqrt_env->log;
  CHECKPOINT("second-1 %ld\n", cap_equal_raw(log, log, 1, 0));
  CHECKPOINT("second-all-ones %ld\n", cap_equal_raw(log, log, ~0UL, 0));
  CHECKPOINT("dest-bit-4 %ld\n", cap_equal_raw(log, log, 0, 0x10));
  CHECKPOINT("dest-bit-10 %ld\n", cap_equal_raw(log, log, 0, 0x400));
  CHECKPOINT("both %ld\n", cap_equal_raw(log, log, 0x20, 0x7f0));
  vq_msgtag_t t;
  t.raw = (long)__vq_sys_syscall(0, 7, VQ_INVALID_CAP | VQ_SYSCALL_RECV, VQ_IPC_BOTH_TIMEOUTS(0, VQ_TIMEOUT_ZERO));
  CHECKPOINT("sleep-second-7 %ld\n", vqrt_result(t));
  /* The buffer descriptor is read by a call's receive phase; a send (the checkpoint's
     console write) has none and is not reported. */
  U->mr[0] = 2;
  U->mr[1] = log;
  U->mr[2] = log;
  U->bdr = 5;
  U->br[0] = 0;
  t = vqrt_ipc(vq_msgtag(VQ_PROTO_TASK, 3, 0, 0), VQ_BASE_TASK_CAP, VQ_SYSCALL_CALL, 0);
  CHECKPOINT("bdr-5 %ld\n", vqrt_result(t));
  U->bdr = 0;
  long same = 0;
  for (int i = 0; i < 10; ++i)
    same += cap_equal_raw(log, log, 0, 0x80);
  CHECKPOINT("repeated %ld\n", same);
  CHECKPOINT("clean %ld\n", cap_equal_raw(log, log, 0, 0));
  return 0;
}

/* Task unmap of a capability with each map mask: does the own task still hold it? */
static int case_unmap_mask(void) {
  static vq_umword_t const masks[] = {0, 0x40000000, 2, 0x7fffffff, 0x80000000, 0x80000002, 0xc0000000};
  for (unsigned i = 0; i < sizeof masks / sizeof masks[0]; ++i) {
    vq_cap_idx_t sem = vqrt_alloc_slot();
    long made = vqrt_factory_create(VQ_PROTO_SEMAPHORE, sem);
    U->mr[0] = 1;
    U->mr[1] = masks[i];
    U->mr[2] = vq_obj_fpage(sem, 7);
    U->br[0] = 0;
    long r = call(VQ_BASE_TASK_CAP, VQ_PROTO_TASK, 3, 0);
    CHECKPOINT("mask=0x%lx made=%ld unmap=%ld kept=%ld\n", (unsigned long)masks[i], made, r,
               cap_equal_raw(sem, sem, 0, 0));
  }
  /* Without rights in the flexpage nothing is revoked, whatever the mask. */
  vq_cap_idx_t sem = vqrt_alloc_slot();
  vqrt_factory_create(VQ_PROTO_SEMAPHORE, sem);
  U->mr[0] = 1;
  U->mr[1] = 0x80000000;
  U->mr[2] = vq_obj_fpage(sem, 0);
  U->br[0] = 0;
  long r = call(VQ_BASE_TASK_CAP, VQ_PROTO_TASK, 3, 0);
  CHECKPOINT("no-rights unmap=%ld kept=%ld\n", r, cap_equal_raw(sem, sem, 0, 0));
  return 0;
}

static struct rt_case const cases[] = {
    {"aba_threads", case_aba_threads},
    {"aba_self", case_aba_self},
    {"ordered_forms", case_ordered_forms},
    {"llsc_count", case_llsc_count},
    {"llsc_count_ordered", case_llsc_count_ordered},
    {"pager", case_pager},
    {"pager_refuses", case_pager_refuses},
    {"pager_deleted", case_pager_deleted},
    {"pager_canceled", case_pager_canceled},
    {"pager_maps_nothing", case_pager_maps_nothing},
    {"no_pager", case_no_pager},
    {"log_pager", case_log_pager},
    {"self_pager", case_self_pager},
    {"raise_other", case_raise_other},
    {"no_handler", case_no_handler},
    {"rights", case_rights},
    {"straddle_load", case_straddle_load},
    {"straddle_store", case_straddle_store},
    {"abi", case_abi},
    {"unmap_mask", case_unmap_mask},
};

int main(int argc, char **argv, char **envp) {
  (void)envp;
  U = vq_utcb();
  return rt_run_case(argc, argv, cases, sizeof cases / sizeof cases[0]);
}
