/* The utility library as a program sees it. The first argument names the case, further
   arguments parametrise it; results are printed one per line. */
#include "rt/vqrt.h"

#include <vq/sys/kobj.h>
#include <vq/util/base64.h>
#include <vq/util/keymap.h>
#include <vq/util/kip.h>
#include <vq/util/util.h>

/* What the library needs of the C library beyond the runtime's printf. */
int vsnprintf(char *buf, size_t size, char const *fmt, va_list ap) { return vqrt_vsnprintf(buf, size, fmt, ap); }

/* A bump heap that remembers the last request and guards every block with a canary. */
enum { Canary = 16 };
static unsigned char heap[65536] __attribute__((aligned(16)));
static size_t heap_used, last_size;
static unsigned char *last_block;
/* A switch, not a counter: while it is set, every request fails. */
static int malloc_fails;
/* The canary begins right behind the requested size, before rounding, so even a one-byte overrun
   hits it. For 5 bytes at the start of the heap, 5 + 16 + 15 = 36 rounds down to 32, where the
   next block begins. */
void *malloc(size_t size) {
  if (malloc_fails || heap_used + size + Canary > sizeof heap)
    return NULL;
  last_block = heap + heap_used;
  last_size = size;
  memset(last_block + size, 0xa5, Canary);
  heap_used = (heap_used + size + Canary + 15) & ~(size_t)15;
  return last_block;
}
/* Looks at the latest block only, so it must be called before the next malloc. */
static int canary_intact(void) {
  for (int i = 0; i < Canary; ++i)
    if (last_block[last_size + i] != 0xa5)
      return 0;
  return 1;
}

/* ---------------------------------------------------------------- timeouts and sleeping */
static int case_micros(int argc, char **argv) {
  /* Values on either side of 1024 and of 2^41 show where the conversion changes its exponent or
     gives up being finite; 0 and all ones are the extremes. */
  static unsigned long const values[] = {1, 1000, 1023, 1024, 1500, 1000000, 0x1FFFFFFFFFFUL, 0x20000000000UL, 0,
                                         ~0UL};
  (void)argc, (void)argv;
  for (unsigned i = 0; i < sizeof values / sizeof values[0]; ++i)
    vqrt_printf("0x%lx 0x%04x\n", values[i], vqutil_micros2vqto(values[i]));
  return 0;
}

/* The line is printed only after the last sleep, so it also shows that the zero-length ones came
   back. */
static int case_sleep(int argc, char **argv) {
  (void)argc, (void)argv;
  vq_usleep(0);
  vq_usleep(1);
  vq_usleep(1500);
  vq_usleep(1000000);
  vq_sleep(1000);
  vq_sleep(0);
  vqrt_printf("slept\n");
  return 0;
}

/* ---------------------------------------------------------------- threads */
static char stacks[4][8192] __attribute__((aligned(16)));
/* Zero means not yet set; new_slot then starts at the first free capability. */
static vq_umword_t next_slot;
/* Slots are handed out once and never reused, so a failed creation cannot disturb a later one. */
static vq_cap_idx_t new_slot(void) {
  if (!next_slot)
    next_slot = vqrt_env->first_free_cap;
  return vq_cap_of_slot(next_slot++);
}
/* UTCBs lie 1024 bytes apart: number 2 is at offset 2048. Threads that live at the same time need
   different k. */
static vq_umword_t utcb_of(int k) { return vqrt_env->first_free_utcb + 1024 * (vq_umword_t)k; }
/* The address just past the array, since the stack grows downwards. */
static vq_umword_t stack_top(int k) { return (vq_umword_t)(stacks[k] + sizeof stacks[k]); }
static vq_sched_param_t const sched_prio2 = {2, 0, {0xff000000, 1}};

/* Fills in what all test threads share: this task, its region mapper and stack k. The UTCB,
   factory and scheduler stay parameters because the failure steps of case_thread spoil them one at
   a time. */
static long create(vq_cap_idx_t th, int k, void (*fn)(void), vq_cap_idx_t factory, vq_umword_t utcb,
                   vq_cap_idx_t scheduler, vq_sched_param_t const *p) {
  return vqutil_create_thread(th, utcb, factory, (vq_umword_t)fn, stack_top(k), vqrt_env->rm, VQ_BASE_TASK_CAP,
                              scheduler, p);
}

/* A thread function has no caller to return to, so it ends here. The loop puts the thread back to
   sleep should the wait be broken off. */
static void park(void) {
  for (;;)
    vq_ipc_sleep(VQ_TIMEOUT_NEVER);
}

static volatile int sleeper_returned;
/* The flag is set only once vq_sleep has returned, and the sleep is far longer than the pauses in
   case_sleep_cancel. Seeing 1 there means the cancel ended it. */
static void sleeper(void) {
  vq_sleep(10000);
  sleeper_returned = 1;
  park();
}

static int case_sleep_cancel(int argc, char **argv) {
  (void)argc, (void)argv;
  vq_cap_idx_t th = new_slot();
  vqrt_printf("create %ld\n", create(th, 0, sleeper, vqrt_env->factory, utcb_of(0), vqrt_env->scheduler, &sched_prio2));
  /* Lets the new thread run into its sleep; a cancel sent earlier would not meet it there. */
  vqrt_sleep_us(100);
  vqrt_printf("cancel %ld\n", vq_thread_ex_regs(th, VQ_THREAD_EX_REGS_CANCEL, ~0UL, ~0UL, vq_utcb()));
  vqrt_sleep_us(100);
  vqrt_printf("sleeper returned %d\n", sleeper_returned);
  return 0;
}

static volatile int runs[4];
static void runner0(void) {
  runs[0]++;
  park();
}
static void runner1(void) {
  runs[1]++;
  park();
}

static int case_thread(int argc, char **argv) {
  (void)argc, (void)argv;
  vq_utcb_t *u = vq_utcb();
  vq_cap_idx_t a = new_slot(), b = new_slot();
  vqrt_printf("== started\n");
  vqrt_printf("result %ld\n", create(a, 0, runner0, vqrt_env->factory, utcb_of(0), vqrt_env->scheduler, &sched_prio2));
  vqrt_sleep_us(100);
  vqrt_printf("ran %d\n", runs[0]);

  vqrt_printf("== unstarted\n");
  /* Without a scheduler capability the thread is set up but not run, so runs[1] should still be 0. */
  vqrt_printf("result %ld\n", create(b, 1, runner1, vqrt_env->factory, utcb_of(1), VQ_INVALID_CAP, &sched_prio2));
  vqrt_sleep_us(100);
  vqrt_printf("ran %d\n", runs[1]);
  /* It was placed: started by hand, it runs from the given pc on the given stack. */
  u->mr[0] = 1;
  /* Words 1 to 4 repeat sched_prio2 by hand and registers 5 and 6 hold the item that passes the
     thread's capability. That makes the 5 words and 1 item announced in the tag below. */
  u->mr[1] = 2;
  u->mr[2] = 0;
  u->mr[3] = 0xff000000;
  u->mr[4] = 1;
  u->mr[5] = VQ_ITEM_MAP;
  u->mr[6] = vq_obj_fpage(b, VQ_FPAGE_RWX);
  vq_no_rcv_items(u);
  long r = vq_ipc_result(vq_ipc_call(vqrt_env->scheduler, vq_msgtag(VQ_PROTO_SCHEDULER, 5, 1, 0)), u);
  vqrt_sleep_us(100);
  vqrt_printf("started by hand %ld ran %d\n", r, runs[1]);

  /* Each step's failure ends the sequence with its result. */
  vqrt_printf("== no-factory\n");
  vqrt_printf("result %ld\n", create(new_slot(), 2, runner0, VQ_INVALID_CAP, utcb_of(2), vqrt_env->scheduler,
                                     &sched_prio2));
  vqrt_printf("== utcb-in-use\n");
  /* u is the calling thread's own UTCB, so the address is already taken. */
  vqrt_printf("result %ld\n", create(new_slot(), 2, runner0, vqrt_env->factory, (vq_umword_t)u, vqrt_env->scheduler,
                                     &sched_prio2));
  vqrt_printf("== bad-priority\n");
  /* Differs from sched_prio2 in the priority only, so the creation gets as far as the scheduler
     before it fails. */
  vq_sched_param_t bad = {300, 0, {0xff000000, 1}};
  vqrt_printf("result %ld\n", create(new_slot(), 2, runner0, vqrt_env->factory, utcb_of(2), vqrt_env->scheduler, &bad));
  vqrt_printf("== end\n");
  return 0;
}

/* ---------------------------------------------------------------- generator */
static int case_rand(int argc, char **argv) {
  (void)argc, (void)argv;
  /* Drawn before any seeding, so it equals the first number after vqutil_srand(1) if the initial
     state is 1. */
  int first = vqutil_rand(); /* state starts at 1 */
  vqutil_srand(1);
  int a = vqutil_rand(), b = vqutil_rand();
  int max = 0, min = 65536;
  for (int i = 0; i < 100000; ++i) {
    int r = vqutil_rand();
    max = r > max ? r : max;
    min = r < min ? r : min;
  }
  /* Seeding again after 100000 draws must bring back the first number, which shows that the state
     depends on nothing but the seed. */
  vqutil_srand(1);
  vqrt_printf("unseeded %d seeded %d %d again %d range %d..%d\n", first, a, b, vqutil_rand(), min, max);
  return 0;
}

/* ---------------------------------------------------------------- Base64
   Arguments: enc:TEXT, dec:TEXT, enc-fail:TEXT, dec-fail:TEXT. */
static int case_base64(int argc, char **argv) {
  for (int i = 2; i < argc; ++i) {
    char const *arg = argv[i];
    int enc = !strncmp(arg, "enc", 3);
    char const *colon = arg;
    /* Relies on the argument having a colon; there is no other end to the search. */
    while (*colon != ':')
      ++colon;
    /* In "enc:" the colon is at index 3, in "enc-fail:" at 8. Set anew for each argument, so a
       failing one does not affect the next. */
    malloc_fails = colon - arg > 4; /* the "-fail" variants */
    char const *text = colon + 1;
    unsigned len = (unsigned)strlen(text);
    /* A marker that is neither null nor a real block: it shows whether the routine clears out when
       it fails. */
    char *out = (char *)1;
    if (enc) {
      char *r = base64_encode(text, len, &out);
      if (!r)
        vqrt_printf("enc null out=%s\n", out ? "set" : "null");
      else
        vqrt_printf("enc [%s] size=%lu same=%d canary=%d\n", out, (unsigned long)last_size, r == out,
                    canary_intact());
    } else {
      /* Success is judged by out alone, so a failed decode must set it to null. */
      base64_decode(text, len, &out);
      if (!out)
        vqrt_printf("dec null\n");
      else
        vqrt_printf("dec [%s] size=%lu canary=%d\n", out, (unsigned long)last_size, canary_intact());
    }
  }
  return 0;
}

/* ---------------------------------------------------------------- keyboard table */
static int case_keymap(int argc, char **argv) {
  (void)argc, (void)argv;
  /* Goes through all four shift values and past the usual key codes; combinations without a
     character give 0 and are not printed. */
  for (unsigned code = 0; code < 300; ++code)
    for (unsigned shift = 0; shift < 4; ++shift) {
      unsigned c = vqutil_map_event_to_keymap(code, shift);
      if (c)
        vqrt_printf("%u %u %u\n", code, shift, c);
    }
  return 0;
}

/* ---------------------------------------------------------------- kernel info page
   Arguments: has:NAME (the real KIP), abi, fake:BANNER,FEATURE,... (a KIP of our own:
   prints its ABI version and whether each of its strings counts as a feature). */
static unsigned char fake_kip[4096];

static int case_kip(int argc, char **argv) {
  void const *kip = (void const *)VQ_KIP_DEFAULT_ADDR;
  for (int i = 2; i < argc; ++i) {
    char const *arg = argv[i];
    if (!strncmp(arg, "has:", 4)) {
      vqrt_printf("has [%s] %d\n", arg + 4, vqutil_kip_kernel_has_feature(kip, arg + 4));
    } else if (!strcmp(arg, "abi")) {
      vqrt_printf("abi %lu\n", vqutil_kip_kernel_abi_version(kip));
    } else if (!strncmp(arg, "fake:", 5)) {
      /* Strings at 16 * 3; the bytes before them must not be mistaken for strings. */
      memset(fake_kip, 'x', sizeof fake_kip);
      fake_kip[VQ_KIP_VERSION_BYTE] = 3;
      char *s = (char *)fake_kip + 48;
      /* Splits the list at the commas: "A,b" is stored as "A", "b" and an empty string, which ends
         the list. An empty element in between would end it early. */
      for (char const *p = arg + 5;; ++p) {
        if (*p == ',' || !*p) {
          *s++ = 0;
          if (!*p)
            break;
        } else
          *s++ = *p;
      }
      *s = 0;
      vqrt_printf("abi %lu", vqutil_kip_kernel_abi_version(fake_kip));
      /* Starts at the banner, so the first number tells whether the banner is taken for a feature. */
      for (char const *f = (char const *)fake_kip + 48; *f; f += strlen(f) + 1)
        vqrt_printf(" %d", vqutil_kip_kernel_has_feature(fake_kip, f));
      vqrt_printf("\n");
    }
  }
  return 0;
}

/* ---------------------------------------------------------------- kernel debugger printing */
static int case_kprintf(int argc, char **argv) {
  (void)argc, (void)argv;
  vq_utcb_t *u = vq_utcb();
  /* Every message and buffer register used here gets a known value, since the caller may be in the
     middle of building a message when it prints. */
  for (unsigned i = 0; i < VQ_UTCB_MR_COUNT; ++i)
    u->mr[i] = 0x1000 + i;
  u->bdr = 0x77;
  u->br[0] = 0x88;
  int r = vq_kprintf("kp %d %s\n", 42, "x");
  /* Compared before vqrt_printf runs, so only vq_kprintf can have caused a difference. */
  int kept = u->bdr == 0x77 && u->br[0] == 0x88;
  for (unsigned i = 0; i < VQ_UTCB_MR_COUNT; ++i)
    kept &= u->mr[i] == 0x1000 + i;
  vqrt_printf("ret %d kept %d\n", r, kept);
  /* Longer than one message: cut to 488 bytes, the full length returned. */
  static char text[601];
  for (int i = 0; i < 600; ++i)
    text[i] = (char)('a' + i % 26);
  r = vq_kprintf("%s", text);
  vqrt_printf("\nret %d\n", r);
  return 0;
}

static int case_misc(int argc, char **argv) {
  (void)argc, (void)argv;
  void *frames[4];
  /* The assembler name binds this declaration to the library's own symbol, so the function in the
     library is called and not an inline one from a header. */
  extern vq_utcb_t *vqutil_utcb_wrap_fn(void) __asm__("vq_utcb_wrap");
  vqrt_printf("backtrace %d utcb-wrap %d\n", vqutil_backtrace(frames, 4), vqutil_utcb_wrap_fn() == vq_utcb());
  return 0;
}

struct vq_case {
  char const *name;
  int (*run)(int, char **);
};
/* Calls that take no item, each made with poisoned buffer registers: the host checks that
   each handed the kernel a zero buffer descriptor and br[0]. Semaphore and interrupt are
   triggered first so that no call blocks. */
static void poison_brs(void) {
  vq_utcb_t *u = vq_utcb();
  u->bdr = 0x5a5a5a5a5a5a5a5aul;
  for (unsigned i = 0; i < 4; ++i)
    u->br[i] = 0x5a5a5a5a5a5a5a5aul;
}

static int case_no_items(int argc, char **argv) {
  (void)argc, (void)argv;
  vq_utcb_t *u = vq_utcb();
  vq_cap_idx_t sem = vqrt_alloc_slot(), irq = vqrt_alloc_slot();
  long rs = vqrt_factory_create(VQ_PROTO_SEMAPHORE, sem), ri = vqrt_factory_create(VQ_PROTO_IRQ, irq);
  /* Two triggers for the semaphore, one for each of the two downs below, and one for the
     interrupt. */
  vq_irq_trigger(sem);
  vq_irq_trigger(sem);
  vq_irq_trigger(irq);
  /* Repeated before each call, because the one before may have replaced the poison with zeros. */
  poison_brs();
  long down = vq_sem_down(sem, u);
  poison_brs();
  /* The second trigger is already pending, so the deadline only bounds the wait if something goes
     wrong. */
  long until = vq_sem_down_until(sem, vqrt_clock() + 1000000, u);
  poison_brs();
  long wait = vq_irq_wait(irq, u);
  poison_brs();
  vq_msgtag_t t = vq_ipc_sleep(VQ_TIMEOUT_ZERO);
  poison_brs();
  vq_usleep(10);
  vqrt_printf("create %ld %ld down %ld until %ld wait %ld sleep %d\n", rs, ri, down, until, wait,
              vq_msgtag_has_error(t) ? (int)(u->error & VQ_UTCB_ERROR_MASK) : -1);
  return 0;
}

static struct vq_case const cases[] = {
    {"micros", case_micros}, {"sleep", case_sleep},   {"sleep-cancel", case_sleep_cancel},
    {"thread", case_thread}, {"rand", case_rand},     {"base64", case_base64},
    {"keymap", case_keymap}, {"kip", case_kip},       {"kprintf", case_kprintf},
    {"misc", case_misc},     {"no-items", case_no_items},
};

/* The whole argument vector is passed on, so a case finds its own arguments from argv[2]. A
   missing or unknown name gives 2; otherwise the exit status is the case's result. */
int main(int argc, char **argv, char **envp) {
  (void)envp;
  if (argc < 2)
    return 2;
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    if (!strcmp(argv[1], cases[i].name))
      return cases[i].run(argc, argv);
  vqrt_printf("unknown case %s\n", argv[1]);
  return 2;
}
