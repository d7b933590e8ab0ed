/* Kernel threads for freestanding test programs: capability slots, creation through the
   factory, binding to a UTCB of the task, start registers and the scheduler. Each call
   returns the outcome of its IPC (vqrt_result). */
#include "rt/vqrt.h"

static vq_cap_idx_t next_slot = 0;

/* Zero in next_slot means not yet set up, so the first call reads the start index from vqrt_env,
   which must be valid by then. Selectors carry the index above bit 12: index 0x20 gives 0x20000,
   the next call 0x21000. */
vq_cap_idx_t vqrt_alloc_slot(void) {
  if (!next_slot)
    next_slot = vqrt_env->first_free_cap;
  return (next_slot++) << 12;
}

long vqrt_factory_create(long proto, vq_cap_idx_t slot) {
  vq_utcb_t *u = vq_utcb();
  u->mr[0] = (vq_umword_t)proto;
  u->bdr = 0;
  u->br[0] = slot | VQ_RCV_ITEM_CAP;
  u->br[1] = 0;
  return vqrt_result(vqrt_call(vqrt_env->factory, vq_msgtag(VQ_PROTO_FACTORY, 1, 0, 0)));
}

/* The tag counts six plain words and one item, so the item must start at mr[6], right behind them.
   It hands over the task capability that owns the UTCB. */
long vqrt_thread_bind(vq_cap_idx_t th, vq_umword_t utcb) {
  vq_utcb_t *u = vq_utcb();
  u->mr[0] = 0x1210000; /* pager, exception handler, bind */
  u->mr[1] = vqrt_env->rm;
  u->mr[2] = vqrt_env->rm;
  u->mr[3] = 0;
  u->mr[4] = 0;
  u->mr[5] = utcb;
  u->mr[6] = VQ_ITEM_MAP;
  u->mr[7] = vq_obj_fpage(VQ_BASE_TASK_CAP, 7);
  u->br[0] = 0;
  return vqrt_result(vqrt_call(th, vq_msgtag(VQ_PROTO_THREAD, 6, 1, 0)));
}

long vqrt_thread_ex_regs(vq_cap_idx_t th, vq_umword_t flags, vq_umword_t pc, vq_umword_t sp) {
  vq_utcb_t *u = vq_utcb();
  u->mr[0] = 1 | flags;
  u->mr[1] = pc;
  u->mr[2] = sp;
  return vqrt_result(vqrt_call(th, vq_msgtag(VQ_PROTO_THREAD, 3, 0, 0)));
}

long vqrt_run_thread(vq_cap_idx_t th, unsigned prio) {
  vq_utcb_t *u = vq_utcb();
  u->mr[0] = 1;
  u->mr[1] = prio;
  u->mr[2] = 0;
  u->mr[3] = 0xff000000; /* every CPU */
  u->mr[4] = 1;
  u->mr[5] = VQ_ITEM_MAP;
  u->mr[6] = vq_obj_fpage(th, 7);
  return vqrt_result(vqrt_call(vqrt_env->scheduler, vq_msgtag(VQ_PROTO_SCHEDULER, 5, 1, 0)));
}

static char stacks[4][8192] __attribute__((aligned(16)));

/* Later steps run even if an earlier one failed, so check all of results. Stacks are picked by idx
   % 4: idx 1 and 5 share one and must not run together. The stack grows down, hence the start at
   its end, and fn is entered without a caller to return to. */
vq_cap_idx_t vqrt_start_thread(void (*fn)(void), unsigned idx, unsigned prio, long results[4]) {
  vq_cap_idx_t th = vqrt_alloc_slot();
  results[0] = vqrt_factory_create(VQ_PROTO_THREAD, th);
  results[1] = vqrt_thread_bind(th, vqrt_env->first_free_utcb + 1024 * (vq_umword_t)idx);
  results[2] = vqrt_thread_ex_regs(th, 0, (vq_umword_t)fn,
                                   (vq_umword_t)(stacks[idx % 4] + sizeof stacks[idx % 4]));
  results[3] = vqrt_run_thread(th, prio);
  return th;
}
