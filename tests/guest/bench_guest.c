/* Workloads for the simulator's speed benchmark.
     compute N   N rounds of arithmetic mixed with loads and stores to a writable buffer
     ipc N       N calls to a simulated server (info of a dataspace from the memory allocator)
     meta N      N meta-protocol calls ("supports") on the log capability
   Each prints one result line; the figures come from the instruction counter and host time. */
#include "rt/vqrt.h"

static unsigned long parse_count(char const *s) {
  unsigned long n = 0;
  for (; *s >= '0' && *s <= '9'; ++s)
    n = n * 10 + (unsigned long)(*s - '0');
  return n;
}

/* ---------------------------------------------------------------- compute */
#define BUF_WORDS 8192 /* 64 KiB: more than a few pages of stores */
static unsigned long buf[BUF_WORDS];

static int bench_compute(unsigned long rounds) {
  unsigned long x = 0x9e3779b97f4a7c15UL, acc = 0;
  for (unsigned long i = 0; i < rounds; ++i) {
    x = x * 6364136223846793005UL + 1442695040888963407UL;
    unsigned long idx = (x >> 40) & (BUF_WORDS - 1);
    acc += buf[idx] ^ (x >> 7);
    buf[(idx + i) & (BUF_WORDS - 1)] = acc + i;
  }
  vqrt_printf("compute %lx\n", acc);
  return 0;
}

/* ---------------------------------------------------------------- IPC */
static long call(vq_cap_idx_t dest, vq_msgtag_t tag) { return vqrt_result(vqrt_call(dest, tag)); }

static int bench_ipc(unsigned long calls) {
  vq_utcb_t *u = vq_utcb();
  vq_cap_idx_t ds = vq_cap_of_slot(vqrt_env->first_free_cap);
  u->mr[0] = (vq_umword_t)VQ_PROTO_DATASPACE;
  u->mr[1] = 0x80081; /* factory argument: machine word */
  u->mr[2] = 1 << 16; /* size */
  u->bdr = 0;
  u->br[0] = ds | VQ_RCV_ITEM_CAP;
  u->br[1] = 0;
  long r = call(vqrt_env->mem_alloc, vq_msgtag(VQ_PROTO_FACTORY, 3, 0, 0));
  if (r != 0) {
    vqrt_printf("ipc create %ld\n", r);
    return 1;
  }
  unsigned long bad = 0;
  for (unsigned long i = 0; i < calls; ++i) {
    u->mr[0] = 2; /* info */
    if (call(ds, vq_msgtag(VQ_PROTO_DATASPACE, 1, 0, 0)) != 0 || u->mr[0] != (1 << 16))
      ++bad;
  }
  vqrt_printf("ipc %lu failed %lu\n", calls, bad);
  return bad != 0;
}

static int bench_meta(unsigned long calls) {
  vq_utcb_t *u = vq_utcb();
  unsigned long bad = 0;
  for (unsigned long i = 0; i < calls; ++i) {
    u->mr[0] = 2; /* supports */
    u->mr[1] = (vq_umword_t)VQ_PROTO_LOG;
    if (call(vqrt_env->log, vq_msgtag(VQ_PROTO_META, 2, 0, 0)) != 1)
      ++bad;
  }
  vqrt_printf("meta %lu failed %lu\n", calls, bad);
  return bad != 0;
}

int main(int argc, char **argv, char **envp) {
  (void)envp;
  if (argc != 3) {
    vqrt_print("usage: bench_guest compute|ipc|meta COUNT\n");
    return 2;
  }
  unsigned long n = parse_count(argv[2]);
  if (!strcmp(argv[1], "compute"))
    return bench_compute(n);
  if (!strcmp(argv[1], "ipc"))
    return bench_ipc(n);
  if (!strcmp(argv[1], "meta"))
    return bench_meta(n);
  vqrt_printf("no workload %s\n", argv[1]);
  return 2;
}
