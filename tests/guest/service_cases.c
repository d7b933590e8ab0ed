/* Services as a guest sees them: the console, typed items in replies, servers named in the
   environment, the region manager and the memory allocator. One case per argument (further
   arguments parametrise it), results printed one per line. */
#include "rt/cases.h"

static vq_utcb_t *U;

#define WINDOW 0x60000000UL /* nothing is mapped here: receive windows for memory items */

static long call(vq_cap_idx_t dest, long label, unsigned words, unsigned items) {
  return vqrt_result(vqrt_ipc(vq_msgtag(label, words, items, 0), dest, VQ_SYSCALL_CALL, 0));
}

static long send(vq_cap_idx_t dest, long label, unsigned words, unsigned flags) {
  return vqrt_result(vqrt_ipc(vq_msgtag(label, words, 0, flags), dest, VQ_SYSCALL_SEND, 0));
}

static void one_buffer(vq_umword_t br0) {
  U->bdr = 0;
  U->br[0] = br0;
  U->br[1] = 0;
}

static vq_cap_idx_t next_slot;
static vq_cap_idx_t alloc_slot(void) {
  if (!next_slot)
    next_slot = vqrt_env->first_free_cap;
  return (next_slot++) << 12;
}

/* Decimal or 0x-hex, with an optional minus sign. */
static long parse(char const *s) {
  int neg = *s == '-';
  if (neg)
    ++s;
  unsigned long v = 0, base = 10;
  if (s[0] == '0' && s[1] == 'x')
    base = 16, s += 2;
  for (; *s; ++s) {
    unsigned d = *s >= 'a' ? (unsigned)(*s - 'a' + 10) : (unsigned)(*s - '0');
    v = v * base + d;
  }
  return neg ? -(long)v : (long)v;
}

/* Received item words, copied out of the message registers before anything prints. */
struct item {
  vq_umword_t w0, w1;
};
static struct item item_at(unsigned words) {
  struct item it = {U->mr[words], U->mr[words + 1]};
  return it;
}

/* Memory allocator: a dataspace of `size` bytes into the receive item `br0`. */
static long ma_alloc(vq_umword_t br0, long size, long flags, long align, int with_paddr, long paddr) {
  U->mr[0] = (vq_umword_t)VQ_PROTO_DATASPACE;
  U->mr[1] = 0x80081;
  U->mr[2] = (vq_umword_t)size;
  U->mr[3] = 0x80081;
  U->mr[4] = (vq_umword_t)flags;
  U->mr[5] = 0x80081;
  U->mr[6] = (vq_umword_t)align;
  U->mr[7] = 0x80081;
  U->mr[8] = (vq_umword_t)paddr;
  one_buffer(br0);
  return call(vqrt_env->mem_alloc, VQ_PROTO_FACTORY, with_paddr ? 9 : 7, 0);
}

static long new_dataspace(vq_cap_idx_t slot, long size) { return ma_alloc(slot | VQ_RCV_ITEM_CAP, size, 0, 0, 0, 0); }

/* Dataspace info: size and flags. */
static long ds_info(vq_cap_idx_t ds, vq_umword_t *size, vq_umword_t *flags) {
  U->mr[0] = 2;
  one_buffer(0);
  long r = call(ds, VQ_PROTO_DATASPACE, 1, 0);
  *size = U->mr[0];
  *flags = U->mr[1];
  return r;
}

/* Dataspace map into the receive item at br0/br1. */
static long ds_map(vq_cap_idx_t ds, vq_umword_t offset, vq_umword_t hot_spot, vq_umword_t flags, vq_umword_t br0,
                   vq_umword_t br1, struct item *got) {
  U->mr[0] = 0;
  U->mr[1] = offset;
  U->mr[2] = hot_spot;
  U->mr[3] = flags;
  U->bdr = 0;
  U->br[0] = br0;
  U->br[1] = br1;
  U->br[2] = 0;
  vq_msgtag_t t = vqrt_ipc(vq_msgtag(VQ_PROTO_DATASPACE, 4, 0, 0), ds, VQ_SYSCALL_CALL, 0);
  long r = vqrt_result(t);
  if (r >= 0)
    *got = item_at(vq_msgtag_words(t));
  return r;
}

/* ---------------------------------------------------------------- console */

static long log_write(int as_call, vq_umword_t n, unsigned words, char fill) {
  U->mr[0] = 0;
  U->mr[1] = n;
  memset(&U->mr[2], fill, 61 * 8);
  return as_call ? call(vqrt_env->log, VQ_PROTO_LOG, words, 0)
                 : send(vqrt_env->log, VQ_PROTO_LOG, words, VQ_MSGTAG_SCHEDULE);
}

static int case_console_write(void) {
  char text[488];
  for (int i = 0; i < 487; ++i)
    text[i] = (char)('a' + i % 26);
  text[487] = '\n';
  U->mr[0] = 0;
  U->mr[1] = sizeof text;
  memcpy(&U->mr[2], text, sizeof text);
  long full = send(vqrt_env->log, VQ_PROTO_LOG, 63, VQ_MSGTAG_SCHEDULE);
  U->mr[0] = 0;
  U->mr[1] = 0;
  long empty = send(vqrt_env->log, VQ_PROTO_LOG, 2, VQ_MSGTAG_SCHEDULE);
  U->mr[0] = 0;
  U->mr[1] = 0;
  long empty_call = call(vqrt_env->log, VQ_PROTO_LOG, 2, 0);
  /* Refused: more than 488 bytes, fewer words than the length needs, no length at all. */
  long over_call = log_write(1, 489, 63, 'X');
  long over_send = log_write(0, 489, 63, 'X');
  long short_call = log_write(1, 16, 3, 'Y');
  long short_send = log_write(0, 16, 3, 'Y');
  long nolen_call = log_write(1, 8, 1, 'Z');
  vqrt_printf("full %ld empty %ld empty-call %ld\n", full, empty, empty_call);
  vqrt_printf("over call %ld send %ld\n", over_call, over_send);
  vqrt_printf("short call %ld send %ld\n", short_call, short_send);
  vqrt_printf("no-length call %ld\n", nolen_call);
  return 0;
}

/* Read with the maximum given, print label, count, whether the input ended, the first bytes. */
static void read_and_print(char const *what, unsigned long max) {
  U->mr[0] = (max << 16) | 1;
  one_buffer(0);
  long r = call(vqrt_env->log, VQ_PROTO_LOG, 1, 0);
  if (r < 0) {
    vqrt_printf("%s %lu: %ld\n", what, max, r);
    return;
  }
  vq_umword_t m0 = U->mr[0];
  unsigned long count = m0 & 0x3fffffff;
  char data[25];
  unsigned long n = count < 24 ? count : 24;
  memcpy(data, &U->mr[1], n);
  data[n] = 0;
  vqrt_printf("%s %lu: %ld %lu %s '%s'\n", what, max, r, count, (m0 >> 31) & 1 ? "end" : "more", data);
}

static int case_console_read(void) {
  for (int i = 2; i < rt_argc; ++i)
    read_and_print("read", (unsigned long)parse(rt_argv[i]));
  return 0;
}

static int case_console_wait(void) {
  vq_uint64_t input_at = rt_argc > 2 ? (vq_uint64_t)parse(rt_argv[2]) : 0; /* when the host feeds input */
  vq_cap_idx_t sem = alloc_slot();
  U->mr[0] = (vq_umword_t)VQ_PROTO_SEMAPHORE;
  one_buffer(sem | VQ_RCV_ITEM_CAP);
  long created = call(vqrt_env->factory, VQ_PROTO_FACTORY, 1, 0);
  struct item it = item_at(0);
  vqrt_printf("create %ld item=%lx:%lx\n", created, it.w0, it.w1);

  U->mr[0] = 0;
  U->mr[1] = 0;
  one_buffer(0);
  long r = call(vqrt_env->log, VQ_PROTO_IRQ, 2, 0);
  vqrt_printf("bind-no-item %ld\n", r);
  U->mr[0] = 0;
  U->mr[1] = 0;
  U->mr[2] = VQ_ITEM_MAP;
  U->mr[3] = vq_obj_fpage(sem, 7);
  r = call(vqrt_env->log, VQ_PROTO_IRQ, 2, 1);
  vqrt_printf("bind %ld\n", r);

  read_and_print("before", 16);
  U->mr[0] = 0;
  r = call(sem, VQ_PROTO_SEMAPHORE, 1, 0);
  vq_uint64_t woke = vqrt_clock();
  vqrt_printf("down %ld woke-after-input %s\n", r, woke >= input_at ? "yes" : "no");
  read_and_print("after", 16);

  /* The input was announced once: a second down waits for more. */
  U->mr[0] = 0;
  U->br[4] = vqrt_clock() + 1000;
  r = vqrt_result(vqrt_ipc(vq_msgtag(VQ_PROTO_SEMAPHORE, 1, 0, 0), sem, VQ_SYSCALL_CALL, VQ_TIMEOUT_ABS_BR4));
  vqrt_printf("down-again %ld\n", r);
  return 0;
}

static long get_attrs(vq_umword_t out[3]) {
  U->mr[0] = 3;
  one_buffer(0);
  long r = call(vqrt_env->log, VQ_PROTO_LOG, 1, 0);
  for (int i = 0; i < 3; ++i)
    out[i] = U->mr[1 + i];
  return r;
}

static int case_console_attr(void) {
  vq_umword_t a[3];
  long r = get_attrs(a);
  vqrt_printf("get %ld %lx %lx %lx\n", r, a[0], a[1], a[2]);
  U->mr[0] = 2;
  U->mr[1] = 0xdead000000000104UL; /* only the low 32 bits are flags */
  U->mr[2] = 0x1;
  U->mr[3] = 0x8a31;
  r = call(vqrt_env->log, VQ_PROTO_LOG, 4, 0);
  vqrt_printf("set %ld\n", r);
  r = get_attrs(a);
  vqrt_printf("get %ld %lx %lx %lx\n", r, a[0], a[1], a[2]);
  U->mr[0] = 2;
  U->mr[1] = 0;
  U->mr[2] = 0;
  r = call(vqrt_env->log, VQ_PROTO_LOG, 3, 0);
  vqrt_printf("set-short %ld\n", r);
  r = get_attrs(a);
  vqrt_printf("get %ld %lx %lx %lx\n", r, a[0], a[1], a[2]);
  U->mr[0] = 7;
  vqrt_printf("unknown-op %ld\n", call(vqrt_env->log, VQ_PROTO_LOG, 1, 0));
  return 0;
}

/* ---------------------------------------------------------------- items */

static int case_item_cap(void) {
  vq_cap_idx_t ds = alloc_slot();
  long r = new_dataspace(ds, 0x3000);
  struct item it = item_at(0);
  vqrt_printf("alloc %ld item=%lx:%lx\n", r, it.w0, it.w1);
  vq_umword_t size = 0, flags = 0;
  r = ds_info(ds, &size, &flags);
  vqrt_printf("info %ld size=%lx flags=%lx\n", r, size, flags);

  /* A buffer that would also take a local identifier still receives the capability. */
  vq_cap_idx_t ds2 = alloc_slot();
  r = ma_alloc(ds2 | VQ_RCV_ITEM_CAP | VQ_RCV_ITEM_LOCAL_ID_OK, 0x1000, 0, 0, 0, 0);
  it = item_at(0);
  vqrt_printf("alloc-lid-ok %ld item=%lx:%lx\n", r, it.w0, it.w1);
  r = ds_info(ds2, &size, &flags);
  vqrt_printf("info %ld size=%lx\n", r, size);

  /* No receive buffer: the reply's item cannot be delivered and the slot stays empty. */
  vq_cap_idx_t ds3 = alloc_slot();
  r = ma_alloc(0, 0x1000, 0, 0, 0, 0);
  vqrt_printf("alloc-no-buffer %ld\n", r);
  r = ds_info(ds3, &size, &flags);
  vqrt_printf("info-empty-slot %ld\n", r);
  return 0;
}

static int case_item_mem(void) {
  vq_cap_idx_t ds = alloc_slot();
  new_dataspace(ds, 0x10000);
  struct item it = {0, 0};

  /* An 8 KiB window; the dataspace offers more. */
  long r = ds_map(ds, 0, 0, 6, VQ_RCV_ITEM_MEM, vq_mem_fpage(WINDOW, 13, 0), &it);
  vqrt_printf("map-window-13 %ld item=%lx:%lx order=%lu\n", r, it.w0, it.w1, (unsigned long)vq_fpage_order(it.w0));
  volatile vq_umword_t *p = (volatile vq_umword_t *)WINDOW;
  p[0] = 0x1111;
  p[0x1000 / 8] = 0x3333;
  p[0x1ff8 / 8] = 0x2222;
  vqrt_printf("rw %lx %lx %lx\n", p[0], p[0x1000 / 8], p[0x1ff8 / 8]);

  /* The same dataspace page through a second window shows what was written. */
  vq_umword_t w2 = WINDOW + 0x100000;
  r = ds_map(ds, 0x1000, 0, 6, VQ_RCV_ITEM_MEM, vq_mem_fpage(w2, 12, 0), &it);
  vqrt_printf("map-alias %ld item=%lx:%lx value=%lx\n", r, it.w0, it.w1, *(volatile vq_umword_t *)w2);

  /* A window larger than the offer: the last page of a 3-page dataspace lands at its hot spot. */
  vq_cap_idx_t small = alloc_slot();
  new_dataspace(small, 0x3000);
  vq_umword_t w3 = WINDOW + 0x200000;
  r = ds_map(small, 0x2000, 0x2000, 6, VQ_RCV_ITEM_MEM, vq_mem_fpage(w3, 16, 0), &it);
  vqrt_printf("map-window-16 %ld item=%lx:%lx order=%lu\n", r, it.w0, it.w1, (unsigned long)vq_fpage_order(it.w0));
  *(volatile vq_umword_t *)(w3 + 0x2ff8) = 0x4444;
  vqrt_printf("rw %lx\n", *(volatile vq_umword_t *)(w3 + 0x2ff8));

  /* Read-only. */
  vq_umword_t w4 = WINDOW + 0x300000;
  r = ds_map(ds, 0, 0, 4, VQ_RCV_ITEM_MEM, vq_mem_fpage(w4, 12, 0), &it);
  vqrt_printf("map-ro %ld item=%lx:%lx value=%lx\n", r, it.w0, it.w1, *(volatile vq_umword_t *)w4);

  /* A capability buffer cannot take memory. */
  r = ds_map(ds, 0, 0, 6, alloc_slot() | VQ_RCV_ITEM_CAP, 0, &it);
  vqrt_printf("map-into-cap-buffer %ld\n", r);

  if (rt_argc > 2 && !strcmp(rt_argv[2], "beyond-window"))
    vqrt_printf("beyond %lx\n", *(volatile vq_umword_t *)(WINDOW + 0x2000));
  if (rt_argc > 2 && !strcmp(rt_argv[2], "write-ro"))
    *(volatile vq_umword_t *)w4 = 1;
  return 0;
}

/* ---------------------------------------------------------------- servers named in the environment */

enum fake_op {
  FAKE_SCRIPTED = 1,
  FAKE_REFUSE = 2,
  FAKE_LOCAL_ID = 3,
  FAKE_RAW_ITEM = 4,
  FAKE_ITEMS_OVERRIDE = 5,
  FAKE_IPC_ERROR = 6,
  FAKE_SEND_ONLY = 7,
  FAKE_GIVE_LOG = 8,
};
enum { FAKE_PROTO = 0x4321 };

static vq_msgtag_t fake_call(vq_cap_idx_t svc, unsigned op, vq_umword_t arg, vq_umword_t br0) {
  U->mr[0] = op;
  U->mr[1] = arg;
  one_buffer(br0);
  return vqrt_ipc(vq_msgtag(FAKE_PROTO, 2, 0, 0), svc, VQ_SYSCALL_CALL, 0);
}

/* Label, counts and up to `show` registers of the reply (words, then item words). */
static void print_some(char const *what, vq_msgtag_t t, unsigned show) {
  long r = vqrt_result(t);
  unsigned w = vq_msgtag_words(t), n = vq_msgtag_items(t);
  if (r < 0 && vq_msgtag_has_error(t)) {
    vqrt_printf("%s %ld\n", what, r);
    return;
  }
  vq_umword_t m[4] = {U->mr[0], U->mr[1], U->mr[2], U->mr[3]};
  char buf[160];
  int len = vqrt_snprintf(buf, sizeof buf, "%s %ld words=%u items=%u", what, r, w, n);
  for (unsigned i = 0; i < show && i < 4 && i < w + 2 * n && len < 120; ++i)
    len += vqrt_snprintf(buf + len, sizeof buf - (size_t)len, " %lx", m[i]);
  vqrt_printf("%s\n", buf);
}
static void print_reply(char const *what, vq_msgtag_t t) { print_some(what, t, 4); }

static int case_fake(void) {
  vq_cap_idx_t svc = vqrt_named_cap("svc");
  if (vq_is_invalid_cap(svc)) {
    vqrt_printf("no svc\n");
    return 1;
  }
  /* The request as the server must see it: four words and a capability item. */
  U->mr[0] = FAKE_SCRIPTED;
  U->mr[1] = 0x1122334455667788UL;
  U->mr[2] = (vq_umword_t)-5;
  U->mr[3] = 0xabc;
  U->mr[4] = VQ_ITEM_MAP;
  U->mr[5] = vq_obj_fpage(vqrt_env->log, 5);
  one_buffer(0);
  print_reply("scripted", vqrt_ipc(vq_msgtag(FAKE_PROTO, 4, 1, 0), svc, VQ_SYSCALL_CALL, 0));
  print_reply("refuse", fake_call(svc, FAKE_REFUSE, 0, 0));

  vq_cap_idx_t slot = alloc_slot();
  print_reply("local-id", fake_call(svc, FAKE_LOCAL_ID, 0, slot | VQ_RCV_ITEM_CAP | VQ_RCV_ITEM_LOCAL_ID_OK));
  print_reply("local-id-not-ok", fake_call(svc, FAKE_LOCAL_ID, 0, slot | VQ_RCV_ITEM_CAP));
  print_reply("local-id-no-buffer", fake_call(svc, FAKE_LOCAL_ID, 0, 0));
  print_reply("raw", fake_call(svc, FAKE_RAW_ITEM, 0, 0));
  /* The tag claims two items that were never written: show the word only. */
  print_some("override", fake_call(svc, FAKE_ITEMS_OVERRIDE, 0, 0), 1);
  static unsigned const errors[] = {2, 3, 9, 15, 16};
  for (unsigned i = 0; i < sizeof errors / sizeof errors[0]; ++i) {
    char what[24];
    vqrt_snprintf(what, sizeof what, "ipc-error-%u", errors[i]);
    print_reply(what, fake_call(svc, FAKE_IPC_ERROR, errors[i], 0));
  }
  U->mr[0] = FAKE_SEND_ONLY;
  U->mr[1] = 0x5e;
  vqrt_printf("send %ld\n", send(svc, FAKE_PROTO, 2, 0));

  /* A capability handed out by the server works in the slot it landed in. */
  vq_cap_idx_t log2 = alloc_slot();
  print_reply("give-log", fake_call(svc, FAKE_GIVE_LOG, 0, log2 | VQ_RCV_ITEM_CAP));
  char const msg[] = "through the received capability\n";
  U->mr[0] = 0;
  U->mr[1] = sizeof msg - 1;
  memcpy(&U->mr[2], msg, sizeof msg - 1);
  send(log2, VQ_PROTO_LOG, 2 + (unsigned)((sizeof msg - 1 + 7) / 8), VQ_MSGTAG_SCHEDULE);
  /* An item the server composes without rights: the received word shows the rights the
     slot holds. */
  print_reply("give-log-host-rights", fake_call(svc, FAKE_GIVE_LOG, 1, alloc_slot() | VQ_RCV_ITEM_CAP));
  return 0;
}

/* ---------------------------------------------------------------- region manager */

static long rm_attach(vq_umword_t *start, vq_umword_t size, unsigned flags, vq_umword_t offset, unsigned align,
                      vq_cap_idx_t ds) {
  U->mr[0] = 0;
  U->mr[1] = *start;
  U->mr[2] = size;
  U->mr[3] = flags;
  U->mr[4] = offset;
  U->mr[5] = align;
  U->mr[6] = ds;
  U->mr[7] = VQ_ITEM_MAP;
  U->mr[8] = vq_obj_fpage(ds, 7);
  one_buffer(0);
  long r = call(vqrt_env->rm, VQ_PROTO_RM, 7, 1);
  if (r >= 0)
    *start = U->mr[0];
  return r;
}

static long rm_detach(vq_umword_t addr, vq_umword_t size, vq_umword_t out[3]) {
  U->mr[0] = 1;
  U->mr[1] = addr;
  U->mr[2] = size;
  U->mr[3] = 0;
  one_buffer(0);
  long r = call(vqrt_env->rm, VQ_PROTO_RM, 4, 0);
  for (int i = 0; i < 3; ++i)
    out[i] = U->mr[i];
  return r;
}

static int case_rm(void) {
  char const *then = rt_argc > 2 ? rt_argv[2] : "";
  vq_cap_idx_t ds = alloc_slot();
  long r = new_dataspace(ds, 0x4000);
  vq_umword_t start = 0;
  r = rm_attach(&start, 0x4000, 0x20006, 0, 14, ds);
  vqrt_printf("attach %ld aligned %s\n", r, start && !(start & 0x3fff) ? "yes" : "no");
  if (r < 0)
    return 1;

  /* Every page faults in through the region manager. */
  volatile vq_umword_t *p = (volatile vq_umword_t *)start;
  for (unsigned i = 0; i < 4; ++i)
    p[i * 0x1000 / 8] = 0xa0 + i;
  vq_umword_t sum = 0;
  for (unsigned i = 0; i < 4; ++i)
    sum += p[i * 0x1000 / 8];
  vqrt_printf("touch sum=%lx\n", sum);

  /* A read-only view of the second page. */
  vq_umword_t view = 0;
  r = rm_attach(&view, 0x1000, 0x20004, 0x1000, 12, ds);
  vqrt_printf("attach-view %ld value=%lx\n", r, r < 0 ? 0 : *(volatile vq_umword_t *)view);
  if (!strcmp(then, "write-view"))
    *(volatile vq_umword_t *)view = 1;

  vq_umword_t out[3];
  r = rm_detach(start, 0x4000, out);
  vqrt_printf("detach %ld start=%s size=%lx ds=%lx\n", r, out[0] == start ? "same" : "other", out[1], out[2]);
  r = rm_detach(start, 0x4000, out);
  vqrt_printf("detach-again %ld\n", r);

  U->mr[0] = 1;
  U->mr[1] = 0x80000000;
  U->mr[2] = start | (14 << 6) | 0x17;
  r = call(VQ_BASE_TASK_CAP, VQ_PROTO_TASK, 3, 0);
  vqrt_printf("unmap %ld\n", r);
  if (!strcmp(then, "touch-after-unmap"))
    vqrt_printf("after %lx\n", p[0]);
  return 0;
}

/* ---------------------------------------------------------------- memory allocator */

/* Arguments: size flags align [paddr]. */
static int case_alloc(void) {
  if (rt_argc < 5)
    return 100;
  vq_cap_idx_t ds = alloc_slot();
  long r = ma_alloc(ds | VQ_RCV_ITEM_CAP, parse(rt_argv[2]), parse(rt_argv[3]), parse(rt_argv[4]), rt_argc > 5,
                    rt_argc > 5 ? parse(rt_argv[5]) : 0);
  struct item it = item_at(0);
  if (r < 0) {
    vqrt_printf("alloc %ld\n", r);
    return 0;
  }
  vq_umword_t size = 0, flags = 0;
  long i = ds_info(ds, &size, &flags);
  vqrt_printf("alloc %ld item=%lx:%lx info %ld size=%lx\n", r, it.w0, it.w1, i, size);
  return 0;
}

static struct rt_case const cases[] = {
    {"console_write", case_console_write}, {"console_read", case_console_read},
    {"console_wait", case_console_wait},   {"console_attr", case_console_attr},
    {"item_cap", case_item_cap},           {"item_mem", case_item_mem},
    {"fake", case_fake},                   {"rm", case_rm},
    {"alloc", case_alloc},
};

int main(int argc, char **argv, char **envp) {
  (void)envp;
  U = vq_utcb();
  return rt_run_case(argc, argv, cases, sizeof cases / sizeof cases[0]);
}
