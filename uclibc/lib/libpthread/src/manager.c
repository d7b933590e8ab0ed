/* The manager thread: every kernel object, stack, UTCB and TLS block of a thread is made and
 * released here, on requests the other threads send it, and it alone changes the ring of
 * live threads once it runs. Started by the first pthread_create.
 */
#include "internals.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <ldso/dl_core.h>
#include <semaphore.h>
#include <orvel/c/rm.h>
#include <orvel/c/services.h>
#include <orvel/util/assert.h>
#include <orvel/util/cap_alloc.h>
#include <vq/sys/env.h>
#include <vq/sys/ipc.h>
#include <vq/sys/kobj.h>
#include <vq/sys/syscall.h>

/* Requests travel as five words in the message registers to one loop, which finishes each before
   taking the next, so the handlers need no lock against each other. The first pthread_create
   starts that loop. mgr_create then gathers a TLS block with the descriptor in it, a UTCB and a
   stack, start_thread adds the kernel objects, and the descriptor joins the ring. A thread's end
   can arrive as its own exit request or as a free request from join or detach; handle_thread_exit
   unlinks it once and pthread_free gives everything back. Creation results return through p_result
   and p_create_error of the requester's descriptor. */
extern orvel_env_record *orvel_global_env;
extern const char *__progname;
extern char __libc_single_threaded;
extern int on_exit(void (*fn)(int, void *), void *arg);
/* Semaphores may be absent from a build; nothing of this library posts through the manager. */
extern int sem_post(sem_t *sem) __attribute__((weak));

enum {
  MGR_STACK_SIZE = 8160,
  PAGE = 4096,
  DEFAULT_MAX_STACK = 0x1ff000,
  RM_SEARCH = 0x20000,
  RM_IN_AREA = 0x40000,
  RM_RW = 6,
  DS_CAP_RW = 5, /* rights of the dataspace capability handed to attach */
  ITAS_REGISTER = 0,
  ITAS_UNREGISTER = 1,
  CAP_ITEM_READ = 4,
};

/* First instruction of every new kernel thread (new_thread_entry.S). */
extern void __pthread_new_thread_entry(void);

/* Null until the manager itself runs __pthread_manager, which is why __pthread_manager_adjust_prio
   does nothing before then. */
static pthread_descr manager_descr;
/* Set once by PT_MGR_MAIN_EXIT and not cleared here; from then on the last other thread to leave
   the ring wakes the main thread. */
static int main_exiting;

PT_HIDDEN pthread_descr __pthread_manager_descr(void) { return manager_descr; }

/* ---- Requests ---------------------------------------------------------------------------- */

static vq_msgtag_t request(pthread_descr self, int kind, long a, long b, long c, unsigned op) {
  /* The word order is a contract with manager_loop: requester, kind, then three arguments whose
     meaning depends on the kind. */
  vq_utcb_t *u = vq_utcb_wrap();
  u->mr[0] = (vq_umword_t)self;
  u->mr[1] = (vq_umword_t)(unsigned)kind;
  u->mr[2] = (vq_umword_t)a;
  u->mr[3] = (vq_umword_t)b;
  u->mr[4] = (vq_umword_t)c;
  u->bdr = 0;
  u->br[0] = 0;
  return vq_ipc(vq_msgtag(0, 5, 0, VQ_MSGTAG_SCHEDULE), __pthread_manager_request, op,
                VQ_IPC_BOTH_TIMEOUTS(VQ_TIMEOUT_NEVER, VQ_TIMEOUT_NEVER));
}

/* For kinds that manager_loop does not answer, such as PT_MGR_FREE. The sender goes on without
   learning the outcome. */
PT_HIDDEN void __pthread_manager_send(pthread_descr self, int kind, long a, long b, long c) {
  request(self, kind, a, b, c, VQ_SYSCALL_SEND);
}

/* For kinds that get a reply, such as PT_MGR_CREATE. The timeouts are endless, so calling with a
   kind that manager_loop leaves unanswered would leave the caller waiting. */
PT_HIDDEN void __pthread_manager_call(pthread_descr self, int kind, long a, long b, long c) {
  request(self, kind, a, b, c, VQ_SYSCALL_CALL);
}

/* ---- Kernel operations ------------------------------------------------------------------- */

PT_HIDDEN int __pthread_kernel_prio(int policy, int prio) {
  switch (policy) {
  case 0: return __pthread_sched_other_prio;
  /* With __pthread_sched_rr_prio_min at 64, for example, priority 10 becomes kernel priority 74.
     Policy 6 takes the priority as it stands, and policies 1, 3 and 4 fall through to -1, which
     start_thread replaces with 2. */
  case 2: return prio + __pthread_sched_rr_prio_min;
  case 5: return __pthread_sched_idle_prio;
  case 6: return prio;
  default: return -1;
  }
}

PT_HIDDEN long __pthread_run_thread(vq_cap_idx_t thread, long prio, vq_umword_t gran_offset,
                                    vq_umword_t map) {
  vq_utcb_t *u = vq_utcb_wrap();
  u->mr[0] = 1;
  u->mr[1] = (vq_umword_t)prio;
  u->mr[2] = 0; /* quantum: the default */
  u->mr[3] = gran_offset;
  u->mr[4] = map;
  u->mr[5] = VQ_ITEM_MAP;
  u->mr[6] = vq_obj_fpage(thread, VQ_FPAGE_RWX);
  vq_no_rcv_items(u);
  return vq_ipc_result(
      vq_ipc_call(orvel_global_env->scheduler, vq_msgtag(VQ_PROTO_SCHEDULER, 5, 1, 0)), u);
}

void __pthread_manager_adjust_prio(int prio) {
  pthread_descr m = manager_descr;
  /* The manager is only ever raised here, not lowered. Its p_prio holds a kernel priority, so
     callers pass a value already converted by __pthread_kernel_prio where a policy applies. */
  if (!m || m->p_prio >= prio) return;
  __pthread_run_thread(m->p_thread, prio, PT_CPUS_ALL_GRAN, PT_CPUS_ALL_MAP);
  m->p_prio = prio;
}

/* Ends a thread for good: divert it into a sleep (cancelling any IPC), then delete it. */
void __vq_kill_thread(vq_cap_idx_t thread) {
  vq_utcb_t *u = vq_utcb_wrap();
  vq_thread_ex_regs(thread, VQ_THREAD_EX_REGS_CANCEL, (vq_umword_t)__pthread_sleep_forever,
                    ~(vq_umword_t)0, u);
  vq_task_unmap(VQ_BASE_TASK_CAP, vq_obj_fpage(thread, 0xf), VQ_UNMAP_REVOKE_DELETE, u);
}

static long itas_call(unsigned op, vq_umword_t utcb, vq_cap_idx_t creator, vq_cap_idx_t thread,
                      unsigned *items_out) {
  vq_utcb_t *u = vq_utcb_wrap();
  unsigned w = 0, items = 0;
  /* The items follow the plain words directly, two registers each. A registration has w = 2, so
     the creator goes to mr[2] and mr[3] and the thread to mr[4] and mr[5]; an unregistration has w
     = 1 and puts the thread in mr[1] and mr[2]. */
  u->mr[w++] = op;
  if (op == ITAS_REGISTER) u->mr[w++] = utcb;
  if (op == ITAS_REGISTER) {
    u->mr[w + 2 * items] = VQ_ITEM_MAP;
    u->mr[w + 2 * items + 1] = vq_obj_fpage(creator, CAP_ITEM_READ);
    items++;
  }
  u->mr[w + 2 * items] = VQ_ITEM_MAP;
  u->mr[w + 2 * items + 1] = vq_obj_fpage(thread, CAP_ITEM_READ);
  items++;
  vq_no_rcv_items(u);
  vq_msgtag_t t = vq_ipc_call(orvel_global_env->itas, vq_msgtag(VQ_PROTO_ITAS, w, items, 0));
  if (items_out) *items_out = vq_msgtag_items(t);
  return vq_ipc_result(t, u);
}

/* Unmaps a capability from the own task with `mask` and gives its slot back. */
static void release_cap(vq_cap_idx_t cap, vq_umword_t mask) {
  if (vq_is_invalid_cap(cap)) return;
  vq_task_unmap(VQ_BASE_TASK_CAP, vq_obj_fpage(cap, VQ_FPAGE_RWX), mask, vq_utcb_wrap());
  orvel_util_cap_free(cap);
}

/* Creates the kernel thread of `d` and sets it up to enter `entry(d)` on `stack_top`; runs it
   unless it has no start routine yet or `create_flags` bit 0 asks to wait. 0 or the negative
   outcome of the failed step. */
static long start_thread(pthread_descr d, char *stack_top, void (*entry)(pthread_descr),
                         long prio, int create_flags, const unsigned long *cpuset) {
  orvel_env_record *env = orvel_global_env;
  vq_utcb_t *u = vq_utcb_wrap();
  /* Running out of slots returns before the fail label, since nothing has been created or
     registered yet. The -12 is a negated ENOMEM, which mgr_create turns positive for
     pthread_create to return. */
  vq_cap_idx_t tcap = orvel_util_cap_alloc();
  if (vq_is_invalid_cap(tcap)) return -12;
  vq_cap_idx_t scap = orvel_util_cap_alloc();
  if (vq_is_invalid_cap(scap)) {
    orvel_util_cap_free(tcap);
    return -12;
  }
  int registered = 0;
  long r = vq_factory_create(env->factory, VQ_PROTO_THREAD, tcap, u);
  if (r < 0) goto fail;
  r = vq_factory_create(env->factory, VQ_PROTO_SEMAPHORE, scap, u);
  if (r < 0) goto fail;
  /* Both capabilities are stored before the thread can run, because a thread blocks on its own
     p_sem and may do so at once. */
  d->p_thread = tcap;
  d->p_sem = scap;

  pthread_descr self = thread_self();
  /* Registration passes the creator's own thread capability, so it needs a valid one. If there is
     none, or the registration does not succeed, the thread is bound directly through
     vq_thread_control below. */
  if (!vq_is_invalid_cap(env->itas) && !vq_is_invalid_cap(self->p_thread)) {
    unsigned items = 0;
    r = itas_call(ITAS_REGISTER, (vq_umword_t)d->p_tid, self->p_thread, tcap, &items);
    registered = r >= 0 && items <= 31;
  }
  if (!registered) {
    r = vq_thread_control(tcap,
                          VQ_THREAD_CTL_SET_PAGER | VQ_THREAD_CTL_BIND |
                              VQ_THREAD_CTL_SET_EXC_HANDLER,
                          env->rm, env->rm, (vq_umword_t)d->p_tid, VQ_BASE_TASK_CAP, u);
    if (r < 0) {
      fprintf(stderr, "ERROR: thread control returned: %d\n", (int)r);
      goto fail;
    }
  }

  /* From here the handle leads to the descriptor: __pthread_lock_handle reads this field and
     compares p_tid with the handle. */
  utcb_of(d->p_tid)->descr = (vq_umword_t)d;
  /* Three words are pushed for the entry code. With stack_top 0x8000, d lies at 0x7ff8, a zero at
     0x7ff0 and entry at 0x7fe8, and 0x7fe8 becomes the initial stack pointer. */
  vq_umword_t *sp = (vq_umword_t *)stack_top;
  *--sp = (vq_umword_t)d;
  *--sp = 0;
  *--sp = (vq_umword_t)entry;

  vq_umword_t flags = 0;
  /* Reads flags without changing a register, so that the call on the new thread can pass the same
     flags on. */
  r = vq_thread_ex_regs(VQ_INVALID_CAP, 0, ~(vq_umword_t)0, ~(vq_umword_t)0, u);
  if (r == 0) flags = u->mr[0];
  if (r >= 0)
    r = vq_thread_ex_regs(tcap, flags, (vq_umword_t)__pthread_new_thread_entry, (vq_umword_t)sp,
                          u);
  if (r < 0) {
    fprintf(stderr, "ERROR: exregs returned error: %d\n", (int)r);
    goto fail;
  }
  /* Returning 0 here still counts as success: the thread is fully set up and mgr_create links it
     into the ring, but it has not been given to the scheduler. */
  if (!d->p_start_fn || (create_flags & 1)) return 0;

  r = __pthread_run_thread(tcap, prio < 0 ? 2 : prio, cpuset[0], cpuset[1]);
  if (r < 0) {
    fprintf(stderr, "ERROR: could not start thread, run_thread returned %d\n", (int)r);
    goto fail;
  }
  return 0;

fail:
  /* Cuts the handle off first, because the caller frees the descriptor's TLS block after a
     failure. */
  utcb_of(d->p_tid)->descr = 0;
  /* The unregister message carries the thread capability, so it has to go out before that
     capability is deleted below. */
  if (registered) itas_call(ITAS_UNREGISTER, 0, VQ_INVALID_CAP, tcap, NULL);
  /* Deleted, not only revoked: a kernel thread left bound to the UTCB would keep the next
     thread from binding it. */
  release_cap(scap, VQ_UNMAP_REVOKE_DELETE);
  release_cap(tcap, VQ_UNMAP_REVOKE_DELETE);
  /* Leaves no stale capability index in a descriptor whose slots may be handed out again. */
  d->p_thread = d->p_sem = VQ_INVALID_CAP;
  return r;
}

/* ---- Stacks ------------------------------------------------------------------------------ */

/* Reserves guard + size bytes and attaches a fresh dataspace of `size` above the guard. */
static int allocate_stack(size_t size, size_t guard, char **guard_base, char **top) {
  orvel_env_record *env = orvel_global_env;
  vq_umword_t area = 0;
  /* Reserving guard and stack as one area keeps other attachments out of the guard range, which
     stays without memory so that an overrun faults. */
  if (orvel_rm_reserve_area_srv(env->rm, &area, guard + size, RM_SEARCH, 12) < 0) return -1;
  vq_cap_idx_t ds = orvel_util_cap_alloc();
  if (vq_is_invalid_cap(ds)) goto free_area;
  if (orvel_ma_alloc_align_srv(env->mem_alloc, (long)size, ds, 0, 0) < 0) {
    orvel_util_cap_free(ds);
    goto free_area;
  }
  /* With area 0x100000, guard 0x1000 and size 0x1fe000, the memory starts at 0x101000 and the
     stack top is 0x2ff000. */
  vq_umword_t at = area + guard;
  if (orvel_rm_attach_srv(env->rm, &at, size, RM_IN_AREA | RM_RW, ds | DS_CAP_RW, 0, 12) < 0) {
    release_cap(ds, VQ_UNMAP_REVOKE);
    goto free_area;
  }
  *guard_base = (char *)area;
  *top = (char *)(at + size);
  return 0;
free_area:
  orvel_rm_free_area_srv(env->rm, area);
  return -1;
}

/* Detaches the stack and unmaps its pages and, when the region manager hands it back, the
   dataspace capability from the own task. The pages are the attachment [guard_base + guard,
   stack top), cut into the largest naturally aligned blocks, and all of them go in as few
   task unmaps as the message registers allow (one for any stack) rather than one per block. */
static long release_stack(char *guard_base, size_t guard, char *top) {
  orvel_env_record *env = orvel_global_env;
  vq_cap_idx_t ds = VQ_INVALID_CAP;
  vq_umword_t a = (vq_umword_t)(guard_base + guard), end = (vq_umword_t)top;
  long r = orvel_rm_detach_srv(env->rm, a, &ds, VQ_INVALID_CAP);
  if (r < 0) return r;
  /* The dataspace is dropped only when the detach returned exactly 0 and handed back a valid
     capability; a positive result leaves it alone. */
  int drop_ds = r == 0 && !vq_is_invalid_cap(ds);
  enum { MAX_FPAGES = VQ_UTCB_MR_COUNT - 2 };
  vq_umword_t fp[MAX_FPAGES];
  unsigned n = 0;
  vq_utcb_t *u = vq_utcb_wrap();
  /* An empty range skips the loop, which also keeps zero away from the bit-counting builtins,
     whose result for zero is undefined. */
  while (a < end) {
    /* The largest block at which `a` is aligned and which fits in the rest (both at least a
       page: the attachment is page-aligned). */
    unsigned align = (unsigned)__builtin_ctzl(a), fit = 63u - (unsigned)__builtin_clzl(end - a);
    /* For a = 0x3000 and end = 0x8000 the alignment allows 12 bits and the rest 14, so one 0x1000
       block is taken. At 0x4000 both give 14, and one 0x4000 block finishes the range. */
    unsigned k = align < fit ? align : fit;
    fp[n++] = vq_mem_fpage(a, k, VQ_FPAGE_RWX);
    a += 1ul << k;
    /* A full batch is sent here only if pages remain. One that fills up exactly at the end is left
       for the code below, which may still have the dataspace to add. */
    if (n == MAX_FPAGES && a < end) {
      vq_task_unmap_n(VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE, fp, n, u);
      n = 0;
    }
  }
  if (drop_ds) {
    if (n == MAX_FPAGES) {
      vq_task_unmap_n(VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE, fp, n, u);
      n = 0;
    }
    fp[n++] = vq_obj_fpage(ds, VQ_FPAGE_RWX);
  }
  if (n) vq_task_unmap_n(VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE, fp, n, u);
  if (drop_ds) orvel_util_cap_free(ds);
  /* The area is given up last: while it is reserved nothing else can be attached there, so the
     unmaps above cannot hit another owner's pages. */
  return orvel_rm_free_area_srv(env->rm, (vq_umword_t)guard_base);
}

/* ---- Creation ---------------------------------------------------------------------------- */

/* Entry of every created thread, on its own stack. */
static __attribute__((noreturn)) void thread_start(pthread_descr self) {
  vq_utcb_t *u = vq_utcb_wrap();
  u->free_marker = 1;
  /* thread_self works from this register, so it must be set before the start routine or any
     library call that looks up the current thread. */
  __asm__ volatile("msr tpidr_el0, %0" ::"r"((char *)self + PT_DESCR_SIZE) : "memory");
  u->descr = (vq_umword_t)self;
  u->handle_lock_aux = 0;
  /* Returning from the start routine ends the thread by the same path as an explicit exit, with
     the returned value as its result. */
  void *result = self->p_start_fn(self->p_start_arg);
  __pthread_do_exit(result, PT_CURRENT_FRAME);
}

/* The same two-word form as an attribute's __cpuset: granularity and offset first, then the map. */
static const unsigned long every_cpu[2] = {PT_CPUS_ALL_GRAN, PT_CPUS_ALL_MAP};

static int page_round(size_t n, size_t *out) {
  /* Without this check a size within a page of SIZE_MAX would wrap round to 0. Otherwise 5000
     becomes 8192, and 4096 stays 4096. */
  if (n > SIZE_MAX - (PAGE - 1)) return -1;
  *out = (n + PAGE - 1) & ~(size_t)(PAGE - 1);
  return 0;
}

/* Runs while the requester waits in __pthread_manager_call, so attr stays valid and the
   requester's fields can be written without a lock. Resources are taken in the order TLS, UTCB,
   stack, and the labels at the end release them in reverse. */
static void mgr_create(pthread_descr req, const pthread_attr_t *attr, void *(*fn)(void *),
                       void *arg) {
  /* Reported for every failure before start_thread; that function's own errors are passed on
     instead. */
  int error = EAGAIN;
  char *tp = _dl_allocate_tls(NULL);
  if (!tp) goto out;
  pthread_descr d = (pthread_descr)(tp - PT_DESCR_SIZE);

  vq_utcb_t *nu = __pthread_alloc_utcb();
  /* An empty pool is refilled with one fresh page of kernel-user memory, and the second attempt
     takes a UTCB from it. The page stays in the pool even if the creation fails later. */
  if (!nu) {
    unsigned long mem = 0;
    if (orvel_util_kumem_alloc(&mem, 0, VQ_BASE_TASK_CAP, orvel_global_env->rm) != 0)
      goto free_tls;
    __vq_add_utcbs(mem, mem + PAGE);
    nu = __pthread_alloc_utcb();
    if (!nu) goto free_tls;
  }

  char *guard_base, *top;
  size_t size, guard;
  /* A stack supplied by the caller is given by its top address. It gets no guard, and p_own_stack
     keeps the manager from releasing it. */
  int own = attr && attr->__stackaddr_set;
  if (own) {
    size = attr->__stacksize;
    top = attr->__stackaddr;
    guard_base = top - size;
    guard = 0;
  } else {
    if (attr) {
      /* Rejecting a guard as large as the limit keeps the subtraction in the clamp below from
         wrapping. */
      if (page_round(attr->__stacksize, &size) || page_round(attr->__guardsize, &guard) ||
          guard >= __pthread_max_stacksize)
        goto free_utcb;
      /* An oversized request is cut down silently: with a limit of 0x1ff000 and a 0x1000 guard, a
         request for 0x400000 gets 0x1fe000. */
      if (size > __pthread_max_stacksize - guard) size = __pthread_max_stacksize - guard;
    } else {
      guard = PAGE;
      size = __pthread_max_stacksize - PAGE;
    }
    if (allocate_stack(size, guard, &guard_base, &top) != 0) goto free_utcb;
  }

  d->p_multi_flag = 1;
  d->p_tid = (pthread_t)nu;
  /* The lock lives in the UTCB, not in the descriptor, so __pthread_lock_handle can take it before
     knowing whether a descriptor is still attached. It is reset because the UTCB may have served
     an earlier thread. */
  d->p_handle_lock = (struct _pthread_fastlock *)&nu->handle_lock;
  d->p_handle_lock->__status = 0;
  d->p_handle_lock->__spinlock = 0;
  /* Marks both as absent, so that a start_thread failure before they are created leaves nothing
     that looks like a capability. */
  d->p_thread = d->p_sem = VQ_INVALID_CAP;
  d->p_cancel_state = PTHREAD_CANCEL_ENABLE;
  d->p_cancel_type = PTHREAD_CANCEL_DEFERRED;
  d->p_stack_top = top;
  d->p_guard_base = guard_base;
  d->p_guard_size = guard;
  /* A quarter of the stack, capped at 64 KiB: 131072 bytes give 32768, while the default stack
     reaches the cap. */
  d->p_alloca_limit = size / 4 < 65536 ? size / 4 : 65536;
  d->p_inherit_sched = attr ? attr->__inheritsched : 0;
  d->p_is_detached = attr ? (char)attr->__detachstate : 0;
  d->p_own_stack = own;
  /* Without attributes, or without an explicit request, policy and priority come from the creating
     thread. */
  if (attr && attr->__inheritsched == PTHREAD_EXPLICIT_SCHED) {
    d->p_policy = attr->__schedpolicy;
    d->p_prio = attr->__schedparam.sched_priority;
  } else {
    d->p_policy = req->p_policy;
    d->p_prio = req->p_prio;
  }
  d->p_start_fn = fn;
  d->p_start_arg = arg;

  long kprio;
  if (d->p_policy >= 0) {
    kprio = __pthread_kernel_prio(d->p_policy, d->p_prio);
    /* Raised before the new thread starts, so that the manager does not run below a thread it has
       to serve. */
    __pthread_manager_adjust_prio((int)kprio);
  } else {
    kprio = manager_descr->p_policy > 3 ? __pthread_sched_other_prio : -1;
  }

  /* The handle travels in the requester's own p_result; pthread_create copies it out only when
     p_create_error is 0. */
  req->p_result = (void *)nu;
  long r = start_thread(d, top, thread_start, kprio, attr ? attr->__create_flags : 0,
                        attr ? attr->__cpuset : every_cpu);
  if (r != 0) {
    /* Undone here and not through the labels, because the stack is also held by now and the error
       comes from r. */
    if (!own && release_stack(guard_base, guard, top) != 0)
      fwrite("ERROR: failed to free stack\n", 1, 28, stderr);
    _dl_deallocate_tls(tp, 1);
    __pthread_free_utcb(nu);
    req->p_create_error = (int)-r;
    return;
  }

  /* Inserts d right after the main thread, so main, A becomes main, d, A. The thread may already
     be running, but its exit request is handled by this same manager thread and so cannot be
     processed before the links are complete. */
  pthread_descr main = __pthread_main_thread;
  d->p_live_prev = main;
  d->p_live_next = main->p_live_next;
  main->p_live_next->p_live_prev = d;
  main->p_live_next = d;
  req->p_create_error = 0;
  return;

free_utcb:
  __pthread_free_utcb(nu);
free_tls:
  _dl_deallocate_tls(tp, 1);
out:
  req->p_create_error = error;
}

/* ---- Exit and release -------------------------------------------------------------------- */

static void restart_main_if_alone(void) {
  pthread_descr main = __pthread_main_thread;
  /* A ring whose main thread points to itself has no other member. The test runs both when main
     announces its exit and after each thread leaves, since either can come last. */
  if (main_exiting && main->p_live_next == main) __pthread_restart(main);
}

static void pthread_free(pthread_descr th) {
  pt_lock(th->p_handle_lock, NULL);
  if (!th->p_tid) vq_assert_abort("manager.c: Assertion \"th->p_tid != __null\" failed.\n");
  vq_utcb_t *u = utcb_of(th->p_tid);
  /* Handle and descriptor are separated under the handle lock, so a concurrent
     __pthread_lock_handle sees either a valid pair or none. */
  th->p_tid = 0;
  /* A stale handle must not lead to the freed descriptor. */
  u->descr = 0;
  pt_unlock(th->p_handle_lock);
  /* Only after the unlock, because the lock word is part of the UTCB and the pool may hand it to a
     new thread. */
  __pthread_free_utcb(u);

  if (!vq_is_invalid_cap(orvel_global_env->itas) && !vq_is_invalid_cap(th->p_thread))
    itas_call(ITAS_UNREGISTER, 0, VQ_INVALID_CAP, th->p_thread, NULL);
  /* Thread and semaphore revoked and deleted in one task unmap, then their slots freed. */
  vq_umword_t fp[2];
  unsigned n = 0;
  if (!vq_is_invalid_cap(th->p_thread)) fp[n++] = vq_obj_fpage(th->p_thread, VQ_FPAGE_RWX);
  if (!vq_is_invalid_cap(th->p_sem)) fp[n++] = vq_obj_fpage(th->p_sem, VQ_FPAGE_RWX);
  if (n) vq_task_unmap_n(VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE_DELETE, fp, n, vq_utcb_wrap());
  /* The slots are freed here even if mgr_thread_exit has already deleted the objects; it leaves
     the indices in place, so they are not reused before this point. */
  if (!vq_is_invalid_cap(th->p_thread)) orvel_util_cap_free(th->p_thread);
  if (!vq_is_invalid_cap(th->p_sem)) orvel_util_cap_free(th->p_sem);

  /* Only the link is needed to free the records, so those on both lists must begin with their next
     pointer and come from malloc. */
  struct node {
    struct node *next;
  };
  for (int list = 0; list < 2; list++) {
    struct node *n = list ? th->p_rdlock_spare : th->p_rdlock_held;
    while (n) {
      struct node *next = n->next;
      free(n);
      n = next;
    }
  }
  if (!th->p_own_stack) release_stack(th->p_guard_base, th->p_guard_size, th->p_stack_top);
  /* The descriptor lies inside this block, so every use of th has to come before it. */
  _dl_deallocate_tls((char *)th + PT_DESCR_SIZE, 1);
}

/* 1 when the thread was detached (and is now freed). */
static int handle_thread_exit(pthread_descr th) {
  /* An exit request and a free request can both arrive for one thread. The first to be handled
     unlinks it, and this test keeps the second from doing so again. */
  if (th->p_has_exited) return 0;
  if (!th->p_terminated) vq_assert_abort("manager.c: Assertion \"th->p_terminated\" failed.\n");
  th->p_live_prev->p_live_next = th->p_live_next;
  th->p_live_next->p_live_prev = th->p_live_prev;
  pt_lock(th->p_handle_lock, NULL);
  /* Read together with setting p_has_exited under the lock that pthread_detach uses. A detach that
     came earlier is seen here and the thread is freed; a later one sees p_has_exited and sends
     PT_MGR_FREE itself. */
  int detached = th->p_is_detached;
  th->p_has_exited = 1;
  pt_unlock(th->p_handle_lock);
  if (detached) pthread_free(th);
  restart_main_if_alone();
  return detached;
}

static void mgr_free(pthread_t handle) {
  struct _pthread_fastlock *lock;
  pthread_descr th = __pthread_lock_handle(handle, &lock);
  /* Dropped at once because handle_thread_exit and pthread_free take the same lock, and it is not
     recursive. */
  if (lock) pt_unlock(lock);
  if (!th) return;
  /* A return of 1 means the thread was detached and is already freed, so it must not be touched
     again. */
  if (!handle_thread_exit(th)) pthread_free(th);
}

static void mgr_thread_exit(pthread_descr th) {
  /* For a joinable thread only the kernel objects go now. Descriptor, stack and TLS block stay
     until PT_MGR_FREE, since the joiner still reads p_result. */
  if (handle_thread_exit(th)) return;
  vq_umword_t fp[2] = {vq_obj_fpage(th->p_sem, VQ_FPAGE_RWX),
                       vq_obj_fpage(th->p_thread, VQ_FPAGE_RWX)};
  vq_task_unmap_n(VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE_DELETE, fp, 2, vq_utcb_wrap());
}

static void mgr_process_exit(pthread_descr req, int status) {
  __pthread_exit_code = status;
  __pthread_exit_requested = 1;
  /* Starts after the requester and stops on reaching it again, so it is the one thread of the ring
     left alive. Killing does not unlink, so p_live_next stays usable during the walk. */
  for (pthread_descr th = req->p_live_next; th != req; th = th->p_live_next)
    __vq_kill_thread(th->p_thread);
}

/* ---- The manager ------------------------------------------------------------------------- */

static vq_msgtag_t wait_request(void) {
  return vq_ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_WAIT,
                VQ_IPC_BOTH_TIMEOUTS(VQ_TIMEOUT_NEVER, VQ_TIMEOUT_NEVER));
}

static __attribute__((noreturn)) void manager_loop(void) {
  vq_utcb_t *u = vq_utcb_wrap();
  vq_msgtag_t tag = wait_request();
  for (;;) {
    if (vq_msgtag_has_error(tag)) {
      tag = wait_request();
      continue;
    }
    vq_umword_t w[5];
    /* Copied out first because the handlers make kernel calls and IPC through this same UTCB,
       which overwrites the message registers. */
    for (int i = 0; i < 5; i++) w[i] = u->mr[i];
    pthread_descr req = (pthread_descr)w[0];
    int answer = 0;
    switch ((unsigned)w[1]) {
    case PT_MGR_CREATE:
      mgr_create(req, (const pthread_attr_t *)w[2], (void *(*)(void *))w[3], (void *)w[4]);
      answer = 1;
      break;
    case PT_MGR_FREE:
      mgr_free((pthread_t)w[2]);
      break;
    case PT_MGR_PROCESS_EXIT:
      mgr_process_exit(req, (int)w[2]);
      u->bdr = 0;
      u->br[0] = 0;
      tag = vq_ipc(vq_msgtag(0, 0, 0, VQ_MSGTAG_SCHEDULE), VQ_INVALID_CAP,
                   VQ_SYSCALL_REPLY_ONLY, VQ_IPC_BOTH_TIMEOUTS(VQ_TIMEOUT_ZERO, VQ_TIMEOUT_NEVER));
      /* If the requester cannot be reached, nobody is left to finish the exit, so the manager ends
         the process itself. */
      if (vq_msgtag_has_error(tag)) _exit(0);
      break;
    case PT_MGR_MAIN_EXIT:
      main_exiting = 1;
      restart_main_if_alone();
      break;
    case PT_MGR_POST:
      /* The weak symbol is null when no semaphore code is linked in. */
      if (sem_post) sem_post((sem_t *)w[2]);
      break;
    case PT_MGR_ANSWER:
      answer = 1;
      break;
    case PT_MGR_FOR_EACH: {
      void (*f)(void *, pthread_descr) = (void (*)(void *, pthread_descr))w[2];
      pthread_descr main = __pthread_main_thread;
      /* The callback runs on the manager and its thread must still be linked when it returns,
         because the next link is read afterwards. It must not call the manager, which could not
         answer. The main thread comes last. */
      for (pthread_descr th = main->p_live_next; th != main; th = th->p_live_next)
        f((void *)w[3], th);
      f((void *)w[3], main);
      /* The requester gets an up on its semaphore as well as the reply, so it has to consume both. */
      __pthread_restart(req);
      answer = 1;
      break;
    }
    case PT_MGR_THREAD_EXIT:
      mgr_thread_exit(req);
      break;
    default: /* PT_MGR_IGNORE and anything unknown */
      break;
    }
    if (answer) {
      u->bdr = 0;
      u->br[0] = 0;
      /* Replying and waiting are one operation, and the resulting tag already belongs to the next
         request. */
      tag = vq_ipc(vq_msgtag(0, 0, 0, VQ_MSGTAG_SCHEDULE), VQ_INVALID_CAP,
                   VQ_SYSCALL_REPLY_AND_WAIT, VQ_IPC_BOTH_TIMEOUTS(VQ_TIMEOUT_ZERO, VQ_TIMEOUT_NEVER));
    } else {
      tag = wait_request();
    }
  }
}

void __pthread_manager(pthread_descr self) {
  manager_descr = self;
  vq_utcb_t *u = vq_utcb_wrap();
  u->free_marker = 1;
  __asm__ volatile("msr tpidr_el0, %0" ::"r"((char *)self + PT_DESCR_SIZE) : "memory");
  u->descr = (vq_umword_t)self;
  u->handle_lock_aux = 0;
  __pthread_manager_adjust_prio(__pthread_main_thread->p_prio);
  manager_loop();
}

void __pthread_manager_event(pthread_descr self) {
  vq_utcb_t *u = vq_utcb_wrap();
  u->descr = (vq_umword_t)self;
  u->handle_lock_aux = 0;
  /* Taking and dropping the lock makes the thread wait until any current holder of its handle lock
     lets go. self is passed in because the thread pointer is not set until __pthread_manager. */
  pt_lock(self->p_handle_lock, self);
  pt_unlock(self->p_handle_lock);
  __pthread_manager(self);
}

/* Saves the status exit was called with; runs before the process-exit handler. */
static void record_exit_status(int status, void *arg) {
  (void)arg;
  __pthread_saved_exit_status = status;
}

/* The manager's name for the kernel debugger: "pthread-mgr", or '~' and the program name. */
static void name_manager(vq_cap_idx_t thread) {
  if (vq_is_invalid_cap(thread)) return;
  char name[16] = "pthread-mgr";
  const char *prog = __progname;
  if (prog && *prog) {
    const char *rom = strstr(prog, "rom/");
    if (rom) prog = rom + 4;
    memset(name, 0, sizeof name);
    name[0] = '~';
    /* At most 13 characters after the tilde, so the zeroed buffer of 16 keeps a terminator. A
       program name of "rom/hello" gives "~hello". */
    strncpy(name + 1, prog, 13);
  }
  /* Whole message words including the terminator: "pthread-mgr" has 11 characters, and (11 + 1 +
     7) / 8 is 2. The words are cleared first so that no old register content follows the name. */
  unsigned words = (unsigned)(strlen(name) + 1 + 7) / 8;
  vq_utcb_t *u = vq_utcb_wrap();
  u->mr[0] = VQ_DEBUGGER_OP_SET_NAME;
  memset(&u->mr[1], 0, words * 8);
  memcpy(&u->mr[1], name, strlen(name) + 1);
  u->mr[1 + words] = VQ_ITEM_MAP;
  u->mr[2 + words] = vq_obj_fpage(thread, VQ_FPAGE_RWX);
  vq_no_rcv_items(u);
  vq_ipc_call(VQ_BASE_DEBUGGER_CAP, vq_msgtag(VQ_PROTO_DEBUGGER, 1 + words, 1, 0));
}

int __pthread_initialize_manager(void) {
  __pthread_set_multiple_threads();
  __libc_single_threaded = 0;
  /* The C library passes the status to on_exit handlers only. */
  on_exit(record_exit_status, NULL);
  if (__pthread_max_stacksize == 0) __pthread_max_stacksize = DEFAULT_MAX_STACK;
  if (__pthread_initial_thread_bos == 0) __pthread_initialize_libc();

  char *stack = malloc(MGR_STACK_SIZE);
  if (!stack) return -1;
  char *tp = _dl_allocate_tls(NULL);
  if (!tp) {
    free(stack);
    return -1;
  }
  __pthread_manager_thread_bos = stack;
  __pthread_manager_thread_tos = stack + MGR_STACK_SIZE;
  pthread_descr m = (pthread_descr)(tp - PT_DESCR_SIZE);
  m->p_multi_flag = 1;
  /* Not called through this field, since start_thread receives the entry separately; it is set
     because start_thread does not run a thread whose start routine is null. */
  m->p_start_fn = (void *(*)(void *))(void (*)(void))__pthread_manager;
  m->p_start_arg = NULL;
  m->p_alloca_limit = 4096;
  m->p_thread = m->p_sem = VQ_INVALID_CAP;
  vq_utcb_t *u = __pthread_alloc_utcb();
  m->p_tid = (pthread_t)u;
  long r = u ? start_thread(m, __pthread_manager_thread_tos, __pthread_manager, -1, 0, every_cpu)
             : -12;
  if (r != 0) {
    fprintf(stderr, "ERROR: could not start pthread manager thread (err=%d)\n", (int)r);
    /* Memory shortages above return -1 and become EAGAIN in pthread_create, but a manager that
       cannot be started ends the process. */
    exit(100);
  }
  m->p_handle_lock = (struct _pthread_fastlock *)&u->handle_lock;
  /* From this assignment pt_manager_running is true and requests have a destination, so it follows
     the successful start. */
  __pthread_manager_request = m->p_thread;
  name_manager(m->p_thread);
  return 0;
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                   void *arg) {
  pthread_descr self = thread_self();
  if (!pt_manager_running() && __pthread_initialize_manager() < 0) return EAGAIN;
  __pthread_manager_call(self, PT_MGR_CREATE, (long)attr, (long)start, (long)arg);
  /* On failure *thread is left untouched, and the error code is returned directly without setting
     errno here. */
  if (self->p_create_error == 0) *thread = (pthread_t)self->p_result;
  return self->p_create_error;
}

PT_ALIAS(pthread_create, __pthread_create)
