/* Operations on kernel objects: each composes its message in the UTCB, calls, and
   decodes the outcome: -(2000 + e) for IPC error e, otherwise the reply's label. */
#pragma once
#include <vq/sys/sched.h>
#include <vq/sys/syscall.h>

#if defined(__aarch64__)

/* Outcome of any call (the three decoding steps). */
static inline long vq_ipc_result(vq_msgtag_t t, vq_utcb_t const *u) {
  if (vq_msgtag_has_error(t))
    return -(2000 + (long)(u->error & VQ_UTCB_ERROR_MASK));
  return vq_msgtag_label(t);
}

static inline void vq_no_rcv_items(vq_utcb_t *u) {
  u->bdr = 0;
  u->br[0] = 0;
}

/* ---- task (label -11) */
enum { VQ_TASK_OP_UNMAP = 1, VQ_TASK_OP_CAP_EQUAL = 2, VQ_TASK_OP_ADD_KU_MEM = 3 };
enum {
  VQ_UNMAP_REVOKE = 0x80000000u,           /* map mask: revoke */
  VQ_UNMAP_REVOKE_DELETE = 0xc0000000u,    /* map mask: revoke and delete the object */
};

static inline long vq_task_unmap_n(vq_cap_idx_t task, vq_umword_t map_mask, vq_umword_t const *fpages, unsigned n,
                                   vq_utcb_t *u) {
  u->mr[0] = VQ_TASK_OP_UNMAP;
  u->mr[1] = map_mask;
  for (unsigned i = 0; i < n; ++i)
    u->mr[2 + i] = fpages[i];
  vq_no_rcv_items(u);
  return vq_ipc_result(vq_ipc_call(task, vq_msgtag(VQ_PROTO_TASK, 2 + n, 0, 0)), u);
}
static inline long vq_task_unmap(vq_cap_idx_t task, vq_umword_t fpage, vq_umword_t map_mask, vq_utcb_t *u) {
  return vq_task_unmap_n(task, map_mask, &fpage, 1, u);
}
/* Non-zero label: both selectors name the same object. Asked of the own task (slot 1). */
static inline long vq_task_cap_equal(vq_cap_idx_t a, vq_cap_idx_t b, vq_utcb_t *u) {
  u->mr[0] = VQ_TASK_OP_CAP_EQUAL;
  u->mr[1] = a;
  u->mr[2] = b;
  vq_no_rcv_items(u);
  return vq_ipc_result(vq_ipc_call(VQ_BASE_TASK_CAP, vq_msgtag(VQ_PROTO_TASK, 3, 0, 0)), u);
}
static inline long vq_task_add_ku_mem(vq_cap_idx_t task, vq_umword_t fpage, vq_utcb_t *u) {
  u->mr[0] = VQ_TASK_OP_ADD_KU_MEM;
  u->mr[1] = fpage;
  vq_no_rcv_items(u);
  return vq_ipc_result(vq_ipc_call(task, vq_msgtag(VQ_PROTO_TASK, 2, 0, 0)), u);
}

/* ---- factory (label -15): the object lands in `slot` */
static inline long vq_factory_create(vq_cap_idx_t factory, long protocol, vq_cap_idx_t slot, vq_utcb_t *u) {
  u->mr[0] = (vq_umword_t)protocol;
  u->bdr = 0;
  u->br[0] = (slot & ~(vq_umword_t)VQ_CAP_OPMASK) | VQ_RCV_ITEM_CAP;
  u->br[1] = 0;
  return vq_ipc_result(vq_ipc_call(factory, vq_msgtag(VQ_PROTO_FACTORY, 1, 0, 0)), u);
}

/* ---- thread (label -12) */
enum {
  VQ_THREAD_CTL_SET_PAGER = 0x10000,
  VQ_THREAD_CTL_BIND = 0x200000,
  VQ_THREAD_CTL_SET_EXC_HANDLER = 0x1000000,
  VQ_THREAD_EX_REGS = 1,
  VQ_THREAD_EX_REGS_CANCEL = 0x10000,
  VQ_THREAD_EX_REGS_TRIGGER_EXCEPTION = 0x20000,
};

/* Thread control; `flags` ORs the VQ_THREAD_CTL_ bits; binding grants `task` with rights 7. */
static inline long vq_thread_control(vq_cap_idx_t thread, vq_umword_t flags, vq_cap_idx_t pager,
                                     vq_cap_idx_t exc_handler, vq_umword_t utcb_addr, vq_cap_idx_t task,
                                     vq_utcb_t *u) {
  unsigned items = 0;
  u->mr[0] = flags;
  u->mr[1] = pager;
  u->mr[2] = exc_handler;
  u->mr[3] = 0;
  u->mr[4] = 0;
  u->mr[5] = utcb_addr;
  if (flags & VQ_THREAD_CTL_BIND) {
    u->mr[6] = VQ_ITEM_MAP;
    u->mr[7] = vq_obj_fpage(task, VQ_FPAGE_RWX);
    items = 1;
  }
  vq_no_rcv_items(u);
  return vq_ipc_result(vq_ipc_call(thread, vq_msgtag(VQ_PROTO_THREAD, 6, items, 0)), u);
}

/* ex_regs: pc and sp of -1 keep the current values; the invalid selector is the caller. */
static inline long vq_thread_ex_regs(vq_cap_idx_t thread, vq_umword_t flags, vq_umword_t pc, vq_umword_t sp,
                                     vq_utcb_t *u) {
  u->mr[0] = VQ_THREAD_EX_REGS | flags;
  u->mr[1] = pc;
  u->mr[2] = sp;
  vq_no_rcv_items(u);
  return vq_ipc_result(vq_ipc_call(thread, vq_msgtag(VQ_PROTO_THREAD, 3, 0, 0)), u);
}

/* ---- semaphores and interrupts (labels -20, -1, -10) */
static inline long vq_sem_down(vq_cap_idx_t sem, vq_utcb_t *u) {
  u->mr[0] = 0;
  vq_no_rcv_items(u);
  return vq_ipc_result(vq_ipc_call(sem, vq_msgtag(VQ_PROTO_SEMAPHORE, 1, 0, 0)), u);
}
/* Down with an absolute deadline in kernel-clock microseconds: -2003 when it passed. */
static inline long vq_sem_down_until(vq_cap_idx_t sem, vq_uint64_t deadline_us, vq_utcb_t *u) {
  u->mr[0] = 0;
  vq_no_rcv_items(u);
  u->br[4] = deadline_us;
  return vq_ipc_result(
      vq_ipc_call_timeout(sem, vq_msgtag(VQ_PROTO_SEMAPHORE, 1, 0, 0), VQ_IPC_BOTH_TIMEOUTS(0, VQ_TIMEOUT_ABS_BR4)), u);
}
/* Trigger: send only, both timeouts zero. */
static inline vq_msgtag_t vq_irq_trigger(vq_cap_idx_t irq) {
  return vq_ipc_send(irq, vq_msgtag(VQ_PROTO_IRQ, 0, 0, 0), VQ_IPC_BOTH_TIMEOUTS(VQ_TIMEOUT_ZERO, VQ_TIMEOUT_ZERO));
}
static inline long vq_irq_wait(vq_cap_idx_t irq, vq_utcb_t *u) {
  u->mr[0] = 4;
  vq_no_rcv_items(u);
  return vq_ipc_result(vq_ipc_call(irq, vq_msgtag(VQ_PROTO_IRQ, 1, 0, 0)), u);
}
/* Bind an interrupt source (or the console) to a semaphore that it triggers. */
static inline long vq_irq_bind_sem(vq_cap_idx_t irq, vq_cap_idx_t sem, vq_utcb_t *u) {
  u->mr[0] = 0;
  u->mr[1] = 0;
  u->mr[2] = VQ_ITEM_MAP;
  u->mr[3] = vq_obj_fpage(sem, VQ_FPAGE_RWX);
  vq_no_rcv_items(u);
  return vq_ipc_result(vq_ipc_call(irq, vq_msgtag(VQ_PROTO_IRQ, 2, 1, 0)), u);
}
/* Attach the thread that receives the interrupt (rights 4). */
static inline long vq_irq_attach(vq_cap_idx_t irq, vq_cap_idx_t thread, vq_utcb_t *u) {
  u->mr[0] = 0x10;
  u->mr[1] = 0;
  u->mr[2] = VQ_ITEM_MAP;
  u->mr[3] = vq_obj_fpage(thread, VQ_FPAGE_R);
  vq_no_rcv_items(u);
  return vq_ipc_result(vq_ipc_call(irq, vq_msgtag(VQ_PROTO_IRQ_SENDER, 2, 1, 0)), u);
}

/* ---- meta (label -21) */
static inline long vq_meta_interface(vq_cap_idx_t obj, vq_umword_t index, vq_utcb_t *u) {
  u->mr[0] = 1;
  u->mr[1] = index;
  vq_no_rcv_items(u);
  return vq_ipc_result(vq_ipc_call(obj, vq_msgtag(VQ_PROTO_META, 2, 0, 0)), u);
}
static inline long vq_meta_supports(vq_cap_idx_t obj, long protocol, vq_utcb_t *u) {
  u->mr[0] = 2;
  u->mr[1] = (vq_umword_t)protocol;
  vq_no_rcv_items(u);
  return vq_ipc_result(vq_ipc_call(obj, vq_msgtag(VQ_PROTO_META, 2, 0, 0)), u);
}

/* ---- console log (label -13) and kernel debugger (label -23) */
enum { VQ_LOG_MAX_WRITE = 488, VQ_LOG_MAX_READ = 496 };

/* One send-only console write of at most 488 bytes, already in mr[2].. */
static inline vq_msgtag_t vq_log_write_prepared(vq_cap_idx_t log, unsigned n, vq_utcb_t *u) {
  u->mr[0] = 0;
  u->mr[1] = n;
  return vq_ipc_send(log, vq_msgtag(VQ_PROTO_LOG, 2 + (n + 7) / 8, 0, VQ_MSGTAG_SCHEDULE),
                     VQ_IPC_BOTH_TIMEOUTS(VQ_TIMEOUT_NEVER, VQ_TIMEOUT_NEVER));
}

enum { VQ_DEBUGGER_OP_STOP = 0, VQ_DEBUGGER_OP_PRINT = 2, VQ_DEBUGGER_OP_SET_NAME = 0x100 };

#endif /* __aarch64__ */
