/* Kernel behaviour seen from a guest: one case per argument, results printed one per line. */
#include "rt/cases.h"

#define CHECKPOINT(...) vqrt_printf(__VA_ARGS__)

/* The main thread's UTCB, set in main before a case runs. Message and buffer registers belong to
   one thread, so code running in another thread has to take its own from vq_utcb() instead. */
static vq_utcb_t *U;

/* Message words must be in the message registers before the call, and an answer may overwrite
   them. That is why the cases load U->mr again before each request, even with the same values. */
static long ipc(vq_msgtag_t tag, vq_cap_idx_t dest, unsigned op, vq_umword_t timeout) {
  return vqrt_result(vqrt_ipc(tag, dest, op, timeout));
}

/* Sleeps by receiving from no partner, so that the receive timeout is what ends the wait. The send
   half of the timeout pair is left at 0. */
static long sleep_to(unsigned to) {
  return ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_RECV, VQ_IPC_BOTH_TIMEOUTS(0, to));
}

/* ---------------------------------------------------------------- timeouts */
static int case_timeouts(void) {
  vq_uint64_t t0 = vqrt_clock();
  long r = sleep_to(0x03e8); /* 1000 us */
  vq_uint64_t t1 = vqrt_clock();
  /* The lower bound catches waking too early; the upper one leaves 100 us for the wake-up itself. */
  CHECKPOINT("relative %ld %s\n", r, (t1 - t0 >= 1000 && t1 - t0 < 1100) ? "on-time" : "off");
  t0 = vqrt_clock();
  r = sleep_to(VQ_TIMEOUT_ZERO);
  t1 = vqrt_clock();
  CHECKPOINT("zero %ld %s\n", r, t1 - t0 < 50 ? "immediate" : "late");
  /* An absolute timeout carries no time of its own: the kernel takes the deadline from buffer
     register 4, which must be set before the wait. The check below reads the deadline back from
     there. */
  U->br[4] = vqrt_clock() + 5000;
  r = sleep_to(VQ_TIMEOUT_ABS_BR4);
  t1 = vqrt_clock();
  CHECKPOINT("absolute %ld %s\n", r, (t1 >= U->br[4] && t1 < U->br[4] + 100) ? "on-time" : "off");
  U->br[4] = 5; /* long past */
  r = sleep_to(VQ_TIMEOUT_ABS_BR4);
  CHECKPOINT("absolute-past %ld\n", r);
  /* The low ten bits are a mantissa and the bits above them a power of two: 0x2bd0 is exponent 10
     and mantissa 976, and 976 << 10 = 999424. */
  r = sleep_to(0x2bd0); /* 999424 us */
  CHECKPOINT("second %ld\n", r);
  return 0;
}

/* ---------------------------------------------------------------- IPC errors */
static int case_errors(void) {
  U->mr[0] = 0;
  CHECKPOINT("empty-slot %ld\n", ipc(vq_msgtag(0x4000, 1, 0, 0), 0x3f000, VQ_SYSCALL_CALL, 0));
  CHECKPOINT("invalid %ld\n", ipc(vq_msgtag(0x4000, 1, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_CALL, 0));
  /* A map item takes two words, so 60 plain words and two items ask for 60 + 2 * 2 = 64 message
     words. */
  CHECKPOINT("overflow %ld\n", ipc(vq_msgtag(VQ_PROTO_LOG, 60, 2, 0), vqrt_env->log, VQ_SYSCALL_CALL, 0));
  CHECKPOINT("reply-nobody %ld\n", ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_REPLY_ONLY, 0));
  U->mr[0] = 0x77;
  CHECKPOINT("unknown-op %ld\n", ipc(vq_msgtag(VQ_PROTO_TASK, 1, 0, 0), VQ_BASE_TASK_CAP, VQ_SYSCALL_CALL, 0));
  CHECKPOINT("wrong-proto %ld\n", ipc(vq_msgtag(VQ_PROTO_NAMESPACE, 1, 0, 0), VQ_BASE_TASK_CAP, VQ_SYSCALL_CALL, 0));
  return 0;
}

/* ---------------------------------------------------------------- meta protocol */
static void meta_of(char const *what, vq_cap_idx_t cap) {
  U->mr[0] = 1;
  U->mr[1] = 0;
  long r = ipc(vq_msgtag(VQ_PROTO_META, 2, 0, 0), cap, VQ_SYSCALL_CALL, 0);
  char name[64] = {0};
  /* Must be saved here, since the second request reuses mr[0]. */
  long proto = (long)U->mr[0];
  /* The strict comparison keeps at least one zero byte of name as its terminator. After an error
     or with a name of 64 bytes or more, the name prints as empty. */
  if (r >= 0 && U->mr[1] < sizeof name)
    memcpy(name, &U->mr[2], U->mr[1]);
  U->mr[0] = 2;
  U->mr[1] = 0x4001;
  long ns = ipc(vq_msgtag(VQ_PROTO_META, 2, 0, 0), cap, VQ_SYSCALL_CALL, 0);
  CHECKPOINT("%s %ld %ld %s ns=%ld\n", what, r, proto, name, ns);
}

static int case_meta(void) {
  meta_of("parent", vqrt_env->parent);
  meta_of("rm", vqrt_env->rm);
  meta_of("mem_alloc", vqrt_env->mem_alloc);
  meta_of("log", vqrt_env->log);
  meta_of("thread", vqrt_env->main_thread);
  meta_of("factory", vqrt_env->factory);
  meta_of("scheduler", vqrt_env->scheduler);
  meta_of("itas", vqrt_env->itas);
  meta_of("task", VQ_BASE_TASK_CAP);
  meta_of("debugger", VQ_BASE_DEBUGGER_CAP);
  meta_of("rom", vqrt_named_cap("rom"));
  return 0;
}

/* ---------------------------------------------------------------- threads */
#define alloc_slot vqrt_alloc_slot
#define factory_create vqrt_factory_create
#define thread_bind vqrt_thread_bind
#define ex_regs vqrt_thread_ex_regs
#define run_thread vqrt_run_thread

/* Prints the four results of the start steps without acting on them, so a failed start shows in
   the output and the case goes on. Threads of one case get different idx values. */
static vq_cap_idx_t start_thread(void (*fn)(void), int idx, unsigned prio) {
  long r[4];
  vq_cap_idx_t th = vqrt_start_thread(fn, (unsigned)idx, prio, r);
  CHECKPOINT("start %ld %ld %ld %ld\n", r[0], r[1], r[2], r[3]);
  return th;
}

/* A server thread: answers each request with the sum of its two words. */
static void adder(void) {
  vq_utcb_t *u = vq_utcb();
  vq_msgtag_t t = vqrt_ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_WAIT, 0);
  for (;;) {
    /* Sum and label are taken before the reply is built, because the reply's word goes into the
       same mr[0] that held the request. */
    vq_umword_t sum = u->mr[0] + u->mr[1];
    long label = vq_msgtag_label(t);
    u->mr[0] = sum;
    /* Replying and waiting in one call leaves no gap in which the next request could find the
       server not yet receiving. */
    t = vqrt_ipc(vq_msgtag(label + 1, 1, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_REPLY_AND_WAIT, 0);
  }
}

static int case_threads(void) {
  vq_cap_idx_t th = start_thread(adder, 1, 2);
  for (int i = 0; i < 3; ++i) {
    U->mr[0] = 40;
    U->mr[1] = (vq_umword_t)i;
    /* For i = 2 this sends label 20 with the words 40 and 2; the adder answers with label 21 and
       the word 42. */
    long r = ipc(vq_msgtag(10 * i, 2, 0, VQ_MSGTAG_SCHEDULE), th, VQ_SYSCALL_CALL, 0);
    CHECKPOINT("call %d -> %ld %lu\n", i, r, (unsigned long)U->mr[0]);
  }
  /* A send with zero timeout to a thread that is not waiting fails at once. */
  vq_cap_idx_t idle = alloc_slot();
  /* The thread is created but neither bound nor run, so it cannot be waiting for a message. */
  factory_create(VQ_PROTO_THREAD, idle);
  CHECKPOINT("send-not-waiting %ld\n",
             ipc(vq_msgtag(0, 0, 0, 0), idle, VQ_SYSCALL_SEND, VQ_IPC_BOTH_TIMEOUTS(VQ_TIMEOUT_ZERO, 0)));
  return 0;
}

/* ---------------------------------------------------------------- semaphores */
static int case_semaphore(void) {
  vq_cap_idx_t sem = alloc_slot();
  CHECKPOINT("create %ld\n", factory_create(VQ_PROTO_SEMAPHORE, sem));
  U->mr[0] = 0;
  /* Nothing has raised the new semaphore yet, so this down has to block and can only end at the
     deadline, 2000 us from now. */
  U->br[4] = vqrt_clock() + 2000;
  long r = ipc(vq_msgtag(VQ_PROTO_SEMAPHORE, 1, 0, 0), sem, VQ_SYSCALL_CALL, VQ_TIMEOUT_ABS_BR4);
  CHECKPOINT("down-deadline %ld\n", r);
  /* Two triggers while nobody waits must both be counted. The two downs below have no timeout, so
     if one trigger were lost the second down would block. */
  ipc(vq_msgtag(VQ_PROTO_IRQ, 0, 0, 0), sem, VQ_SYSCALL_SEND, VQ_IPC_BOTH_TIMEOUTS(VQ_TIMEOUT_ZERO, VQ_TIMEOUT_ZERO));
  ipc(vq_msgtag(VQ_PROTO_IRQ, 0, 0, 0), sem, VQ_SYSCALL_SEND, VQ_IPC_BOTH_TIMEOUTS(VQ_TIMEOUT_ZERO, VQ_TIMEOUT_ZERO));
  U->mr[0] = 0;
  CHECKPOINT("down-1 %ld\n", ipc(vq_msgtag(VQ_PROTO_SEMAPHORE, 1, 0, 0), sem, VQ_SYSCALL_CALL, 0));
  U->mr[0] = 0;
  CHECKPOINT("down-2 %ld\n", ipc(vq_msgtag(VQ_PROTO_SEMAPHORE, 1, 0, 0), sem, VQ_SYSCALL_CALL, 0));
  return 0;
}

/* ---------------------------------------------------------------- preemption */
static volatile unsigned long counter[2];
static void spin0(void) {
  for (;;)
    ++counter[0];
}
static void spin1(void) {
  for (;;)
    ++counter[1];
}

static int case_preempt(void) {
  /* Both threads get the same priority and neither ever blocks, so both counters can only grow if
     the kernel takes the CPU from one spinner and gives it to the other. */
  start_thread(spin0, 1, 1);
  start_thread(spin1, 2, 1);
  /* Exponent 3 and mantissa 625: 625 << 3 = 5000 us. */
  sleep_to((3 << 10) | 625); /* 5 ms */
  unsigned long a = counter[0], b = counter[1];
  CHECKPOINT("both-ran %s\n", a > 1000 && b > 1000 ? "yes" : "no");
  return 0;
}

/* ---------------------------------------------------------------- faults */
static int case_fault_read(void) { return *(volatile int *)0x10; }
static int case_fault_write(void) {
  *(volatile int *)(VQ_KIP_DEFAULT_ADDR + 0x100) = 1; /* the KIP is read-only */
  return 0;
}
static int case_undef(void) {
  /* On AArch64 an all-zero instruction word is permanently undefined (udf #0). */
  __asm__ volatile(".word 0x00000000");
  return 0;
}
static int case_brk(void) {
  __asm__ volatile("brk #7");
  return 0;
}
static int case_raise(void) {
  ex_regs(VQ_INVALID_CAP, 0x20000, ~0UL, ~0UL);
  return 0;
}
static int case_deadlock(void) {
  /* No other thread was started, so nothing is left that could run or wake this one. */
  sleep_to(VQ_TIMEOUT_NEVER);
  return 0;
}
static int case_spin(void) {
  for (;;)
    __asm__ volatile("");
}
/* Operation bits beyond the named combinations: the kernel carries them out bit by bit. */
static int case_op_bits(void) {
  CHECKPOINT("none %ld\n", ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, 0, 0));
  CHECKPOINT("open-wait-alone %ld\n", ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_OPEN_WAIT, 0));
  CHECKPOINT("reply-bit %ld\n", ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_REPLY, 0));
  U->mr[0] = 0;
  U->mr[1] = 0;
  CHECKPOINT("send-open-wait %ld\n", ipc(vq_msgtag(VQ_PROTO_LOG, 2, 0, 0), vqrt_env->log,
                                          VQ_SYSCALL_SEND | VQ_SYSCALL_OPEN_WAIT, 0));
  return 0;
}

/* Says that it runs, then computes forever (for stopping it from outside). */
static int case_busy(void) {
  CHECKPOINT("busy\n");
  return case_spin();
}
/* Frame records that a fault report must not trust: the frame pointer is set by hand, then
   a breakpoint ends the run (never returning, so x29 is not restored). */
static vq_uint64_t records[2 * 64] __attribute__((aligned(16)));
__attribute__((noinline, noclone)) static void break_with_fp(vq_uint64_t fp) {
  __asm__ volatile("mov x29, %0\n\tbrk #2" ::"r"(fp) : "memory");
}
static int case_frame_wild(void) {
  break_with_fp(0x7ff0000); /* nothing mapped there */
  return 1;
}
static int case_frame_loop(void) {
  records[0] = (vq_uint64_t)&records[0]; /* a record naming itself as its caller's */
  /* One instruction past the function's start, as a return address would be: a lookup of this
     address or of the one four bytes before it lands in case_spin. */
  records[1] = (vq_uint64_t)&case_spin + 4;
  break_with_fp((vq_uint64_t)&records[0]);
  return 1;
}
static int case_frame_chain(void) {
  for (unsigned i = 0; i < 63; ++i) { /* longer than any report shows */
    /* Each record points to the next one. The last round, i = 62, links to pair 63, which stays
       zero and so ends the chain. */
    records[2 * i] = (vq_uint64_t)&records[2 * i + 2];
    records[2 * i + 1] = (vq_uint64_t)&case_spin + 4;
  }
  break_with_fp((vq_uint64_t)&records[0]);
  return 1;
}
static int case_frame_odd(void) {
  /* Points into mapped memory but three bytes off, so the record is misaligned although its
     address is readable. */
  break_with_fp((vq_uint64_t)&records[0] + 3);
  return 1;
}
static int case_jump(void) {
  ((void (*)(void))0x12345678)();
  return 0;
}
static int case_debugger(void) {
  U->mr[0] = 0;
  ipc(vq_msgtag(VQ_PROTO_DEBUGGER, 1, 0, 0), VQ_BASE_DEBUGGER_CAP, VQ_SYSCALL_CALL, 0);
  return 0;
}


/* ---------------------------------------------------------------- priorities */
static volatile vq_uint64_t high_deadline, high_woke;
static volatile int high_done;
static void high_sleeper(void) {
  vq_utcb_t *u = vq_utcb();
  high_deadline = vqrt_clock() + 3000;
  u->br[4] = high_deadline;
  vqrt_ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_RECV, VQ_IPC_BOTH_TIMEOUTS(0, VQ_TIMEOUT_ABS_BR4));
  high_woke = vqrt_clock();
  /* Set last: once the main thread sees the flag, both times are already stored. */
  high_done = 1;
  /* Parks the thread, since its entry function must not return. */
  vqrt_ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_RECV, 0);
}

static int case_priority(void) {
  /* The main thread never gives up the CPU in its loop, so the sleeper can finish only by
     preempting it, for which its priority must be the higher one. */
  start_thread(high_sleeper, 1, 9);
  /* The main thread computes; the sleeper must preempt it right at its deadline. */
  while (!high_done)
    __asm__ volatile("");
  /* Unsigned, so waking before the deadline wraps to a huge value and prints "no", just like
     waking late. */
  vq_uint64_t late = high_woke - high_deadline;
  CHECKPOINT("preempted-at-deadline %s\n", late < 3 ? "yes" : "no");
  return 0;
}

/* ---------------------------------------------------------------- ex_regs cancel, deletion */
static volatile long sleeper_result = 1;
static void forever_sleeper(void) {
  sleeper_result = sleep_to(VQ_TIMEOUT_NEVER);
  for (;;)
    sleep_to(VQ_TIMEOUT_NEVER);
}

static int case_cancel(void) {
  vq_cap_idx_t th = start_thread(forever_sleeper, 1, 2);
  /* Gives the new thread time to enter its wait, so that there is something to cancel; the second
     sleep lets it store the result. */
  sleep_to(100);
  CHECKPOINT("ex_regs-cancel %ld\n", ex_regs(th, 0x10000, ~0UL, ~0UL));
  sleep_to(100);
  CHECKPOINT("sleeper-got %ld\n", sleeper_result);
  return 0;
}

/* Accepts one call and keeps the caller waiting for an answer, so that the client is still blocked
   when this thread is deleted. */
static void server_never_replies(void) {
  vqrt_ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_WAIT, 0);
  for (;;)
    sleep_to(VQ_TIMEOUT_NEVER);
}

static volatile long client_result = 1;
static vq_cap_idx_t victim;
static void client(void) {
  client_result = ipc(vq_msgtag(0, 0, 0, 0), victim, VQ_SYSCALL_CALL, 0);
  for (;;)
    sleep_to(VQ_TIMEOUT_NEVER);
}

static int case_delete(void) {
  /* victim must be assigned before the client starts, because the client reads it for its call. */
  victim = start_thread(server_never_replies, 1, 2);
  start_thread(client, 2, 2);
  sleep_to(100);
  vq_utcb_t *vu = (vq_utcb_t *)(vqrt_env->first_free_utcb + 1024);
  /* Preset to 1 so that the value printed later shows whether the deletion changed it. */
  vu->free_marker = 1;
  U->mr[0] = 1;
  U->mr[1] = 0xc0000000;
  U->mr[2] = vq_obj_fpage(victim, 7);
  CHECKPOINT("unmap %ld\n", ipc(vq_msgtag(VQ_PROTO_TASK, 3, 0, 0), VQ_BASE_TASK_CAP, VQ_SYSCALL_CALL, 0));
  /* Lets the client come back from its broken-off call and store the result before it is printed. */
  sleep_to(100);
  CHECKPOINT("client-got %ld free-marker %lu\n", client_result, (unsigned long)vu->free_marker);
  U->mr[0] = 0;
  CHECKPOINT("call-deleted %ld\n", ipc(vq_msgtag(0, 0, 0, 0), victim, VQ_SYSCALL_CALL, 0));
  return 0;
}

static int case_task_ops(void) {
  /* Operation 2 compares the two capabilities named in mr[1] and mr[2]: first two slots expected
     to hold the same object, then two different objects, then an empty slot with itself. */
  U->mr[0] = 2;
  U->mr[1] = vqrt_env->log;
  U->mr[2] = VQ_BASE_LOG_CAP;
  CHECKPOINT("same %ld\n", ipc(vq_msgtag(VQ_PROTO_TASK, 3, 0, 0), VQ_BASE_TASK_CAP, VQ_SYSCALL_CALL, 0));
  U->mr[0] = 2;
  U->mr[1] = vqrt_env->log;
  U->mr[2] = vqrt_env->rm;
  CHECKPOINT("different %ld\n", ipc(vq_msgtag(VQ_PROTO_TASK, 3, 0, 0), VQ_BASE_TASK_CAP, VQ_SYSCALL_CALL, 0));
  U->mr[0] = 2;
  U->mr[1] = 0x3f000;
  U->mr[2] = 0x3f000;
  CHECKPOINT("empty %ld\n", ipc(vq_msgtag(VQ_PROTO_TASK, 3, 0, 0), VQ_BASE_TASK_CAP, VQ_SYSCALL_CALL, 0));
  /* Kernel-user memory for more UTCBs, then a thread bound to it. */
  vq_umword_t kum = 0xb1800000;
  U->mr[0] = 3;
  /* Order 12 means 1 << 12 = 4096 bytes, one page. The same request is then repeated, when that
     address is already taken. */
  U->mr[1] = vq_mem_fpage(kum, 12, 6);
  CHECKPOINT("kumem %ld\n", ipc(vq_msgtag(VQ_PROTO_TASK, 2, 0, 0), VQ_BASE_TASK_CAP, VQ_SYSCALL_CALL, 0));
  U->mr[0] = 3;
  U->mr[1] = vq_mem_fpage(kum, 12, 6);
  CHECKPOINT("kumem-again %ld\n", ipc(vq_msgtag(VQ_PROTO_TASK, 2, 0, 0), VQ_BASE_TASK_CAP, VQ_SYSCALL_CALL, 0));
  vq_cap_idx_t th = alloc_slot();
  factory_create(VQ_PROTO_THREAD, th);
  CHECKPOINT("bind-kumem %ld\n", thread_bind(th, kum + 1024));
  CHECKPOINT("bind-not-kumem %ld\n", thread_bind(th, 0x400000));
  CHECKPOINT("bind-used %ld\n", thread_bind(th, (vq_umword_t)U));
  CHECKPOINT("run-bad-prio %ld\n", run_thread(th, 300));
  return 0;
}

/* ---------------------------------------------------------------- small kernel objects */
static long trigger(vq_cap_idx_t obj) {
  return ipc(vq_msgtag(VQ_PROTO_IRQ, 0, 0, 0), obj, VQ_SYSCALL_SEND, VQ_IPC_BOTH_TIMEOUTS(VQ_TIMEOUT_ZERO, VQ_TIMEOUT_ZERO));
}

/* Sends the operation, the length without the terminator, and the text rounded up to whole words:
   14 bytes take 2 words, so the tag counts 4. The length is not checked, so text must fit in the
   registers from mr[2] on. */
static void debugger_print(char const *text) {
  size_t n = strlen(text);
  U->mr[0] = 2;
  U->mr[1] = n;
  memcpy(&U->mr[2], text, n);
  ipc(vq_msgtag(VQ_PROTO_DEBUGGER, 2 + (unsigned)((n + 7) / 8), 0, 0), VQ_BASE_DEBUGGER_CAP, VQ_SYSCALL_CALL, 0);
}

/* The name goes out with its terminator, and the item must follow directly after the w plain
   words. "worker-x" is 9 bytes, thus 2 words, w = 3, and the item lies in mr[3] and mr[4].
   Clearing 16 bytes first zero-pads names of up to 15 characters. */
static void name_thread(vq_cap_idx_t th, char const *name) {
  size_t n = strlen(name) + 1;
  memset(&U->mr[1], 0, 16);
  memcpy(&U->mr[1], name, n);
  U->mr[0] = 0x100;
  unsigned w = 1 + (unsigned)((n + 7) / 8);
  U->mr[w] = VQ_ITEM_MAP;
  U->mr[w + 1] = vq_obj_fpage(th, 7);
  ipc(vq_msgtag(VQ_PROTO_DEBUGGER, w, 1, 0), VQ_BASE_DEBUGGER_CAP, VQ_SYSCALL_CALL, 0);
}

static int case_objects(void) {
  CHECKPOINT("factory-unknown %ld\n", factory_create(-99, alloc_slot()));
  vq_cap_idx_t irq = alloc_slot(), sem = alloc_slot();
  /* C does not fix which of the two creations runs first; each fills its own slot, so the order
     does not matter. */
  CHECKPOINT("irq %ld sem %ld\n", factory_create(VQ_PROTO_IRQ, irq), factory_create(VQ_PROTO_SEMAPHORE, sem));
  /* A trigger before anyone waits is kept and consumed by the next wait. */
  trigger(irq);
  U->mr[0] = 4;
  /* Has no timeout, so it returns only because the earlier trigger was kept. */
  CHECKPOINT("irq-wait-pending %ld\n", ipc(vq_msgtag(VQ_PROTO_IRQ, 1, 0, 0), irq, VQ_SYSCALL_CALL, 0));
  /* Bound to a semaphore, triggers go there. */
  U->mr[0] = 0;
  U->mr[1] = 0;
  U->mr[2] = VQ_ITEM_MAP;
  U->mr[3] = vq_obj_fpage(sem, 7);
  CHECKPOINT("irq-bind %ld\n", ipc(vq_msgtag(VQ_PROTO_IRQ, 2, 1, 0), irq, VQ_SYSCALL_CALL, 0));
  trigger(irq);
  U->mr[0] = 0;
  /* With a zero receive timeout the down either finds the count raised by the trigger or fails at
     once. The second down then shows that the first used up the only count. */
  CHECKPOINT("sem-after-irq %ld\n", ipc(vq_msgtag(VQ_PROTO_SEMAPHORE, 1, 0, 0), sem, VQ_SYSCALL_CALL,
                                         VQ_IPC_BOTH_TIMEOUTS(0, VQ_TIMEOUT_ZERO)));
  U->mr[0] = 0;
  CHECKPOINT("sem-empty-zero-timeout %ld\n", ipc(vq_msgtag(VQ_PROTO_SEMAPHORE, 1, 0, 0), sem, VQ_SYSCALL_CALL,
                                                  VQ_IPC_BOTH_TIMEOUTS(0, VQ_TIMEOUT_ZERO)));
  /* The scheduler refuses unbound threads and CPU sets without CPU 0. */
  vq_cap_idx_t th = alloc_slot();
  factory_create(VQ_PROTO_THREAD, th);
  CHECKPOINT("run-unbound %ld\n", run_thread(th, 2));
  /* Bound first, so that the next refusal comes from the CPU set and not from a missing UTCB. */
  thread_bind(th, vqrt_env->first_free_utcb + 1024);
  U->mr[0] = 1;
  U->mr[1] = 2;
  U->mr[2] = 0;
  U->mr[3] = 0;
  /* A bit mask with one bit per CPU: 2 is bit 1, and bit 0 is clear. */
  U->mr[4] = 2; /* CPU 1 only */
  U->mr[5] = VQ_ITEM_MAP;
  U->mr[6] = vq_obj_fpage(th, 7);
  CHECKPOINT("run-cpu1 %ld\n", ipc(vq_msgtag(VQ_PROTO_SCHEDULER, 5, 1, 0), vqrt_env->scheduler, VQ_SYSCALL_CALL, 0));
  debugger_print("debugger text\n");
  return 0;
}

static int case_named_brk(void) {
  /* The name has to be set before the breakpoint, which ends the run. */
  name_thread(vqrt_env->main_thread, "worker-x");
  __asm__ volatile("brk #1");
  return 0;
}

/* Maps each command-line name to its function; a new case cannot be run until it is listed here. */
static struct rt_case const cases[] = {
    {"timeouts", case_timeouts}, {"errors", case_errors},     {"meta", case_meta},
    {"threads", case_threads},   {"semaphore", case_semaphore}, {"preempt", case_preempt},
    {"fault_read", case_fault_read}, {"fault_write", case_fault_write}, {"undef", case_undef},
    {"brk", case_brk},           {"raise", case_raise},       {"deadlock", case_deadlock},
    {"spin", case_spin},         {"jump", case_jump},         {"debugger", case_debugger},
    {"priority", case_priority}, {"cancel", case_cancel},     {"delete", case_delete},
    {"task_ops", case_task_ops}, {"objects", case_objects},   {"named_brk", case_named_brk},
    {"busy", case_busy},         {"frame_wild", case_frame_wild}, {"frame_loop", case_frame_loop},
    {"frame_chain", case_frame_chain}, {"frame_odd", case_frame_odd}, {"op_bits", case_op_bits},
};

int main(int argc, char **argv, char **envp) {
  (void)envp;
  /* Must come before rt_run_case, as the cases write their messages through U. */
  U = vq_utcb();
  return rt_run_case(argc, argv, cases, sizeof cases / sizeof cases[0]);
}
