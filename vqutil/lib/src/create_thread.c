/*
 * Creates a kernel thread and starts it through a fixed sequence of kernel calls that all use the
 * caller's UTCB. The first non-zero result ends the sequence and is returned; earlier steps are
 * not undone.
 */
#include <vq/sys/kobj.h>
#include <vq/util/util.h>

static long run_thread(vq_cap_idx_t scheduler, vq_cap_idx_t thread, vq_sched_param_t const *p, vq_utcb_t *u) {
  u->mr[0] = 1;
  u->mr[1] = p->prio;
  u->mr[2] = p->quantum;
  u->mr[3] = p->affinity.gran_offset;
  u->mr[4] = p->affinity.map;
  /* The one typed item follows the five plain words mr[0] to mr[4] and passes the thread's
     capability to the scheduler. */
  u->mr[5] = VQ_ITEM_MAP;
  u->mr[6] = vq_obj_fpage(thread, VQ_FPAGE_RWX);
  vq_no_rcv_items(u);
  return vq_ipc_result(vq_ipc_call(scheduler, vq_msgtag(VQ_PROTO_SCHEDULER, 5, 1, 0)), u);
}

long vqutil_create_thread(vq_cap_idx_t thread, vq_umword_t utcb, vq_cap_idx_t factory, vq_umword_t pc,
                          vq_umword_t sp, vq_cap_idx_t pager, vq_cap_idx_t task, vq_cap_idx_t scheduler,
                          vq_sched_param_t const *sched_param) {
  vq_utcb_t *u = vq_utcb_wrap();
  long r = vq_factory_create(factory, VQ_PROTO_THREAD, thread, u);
  if (r)
    return r;
  r = vq_thread_control(thread, VQ_THREAD_CTL_SET_PAGER | VQ_THREAD_CTL_BIND, pager, VQ_INVALID_CAP, utcb, task,
                        u);
  if (r)
    return r;
  r = vq_thread_ex_regs(thread, 0, pc, sp, u);
  if (r)
    return r;
  /* sched_param is not read on this path. */
  if (vq_is_invalid_cap(scheduler))
    return 0;
  return run_thread(scheduler, thread, sched_param, u);
}
