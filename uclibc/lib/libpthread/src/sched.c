/* Scheduling and affinity of threads, and the attributes of a running thread. */
#include "internals.h"

#include <errno.h>
#include <sched.h>

#include <orvel/c/rm.h>
#include <vq/sys/env.h>

/* Reads and changes a thread's policy, priority and CPU set, and fills an attribute object from a
   running thread. The scheduling and affinity calls look the descriptor up through its handle
   lock, use it while that lock is held and release it on each way out. Changes are recorded in the
   descriptor, which is what the getters report, and passed to the kernel thread through
   __pthread_run_thread. */
extern orvel_env_record *orvel_global_env;
extern void *__libc_stack_end;

int pthread_setschedparam(pthread_t thread, int policy, const struct sched_param *param) {
  struct _pthread_fastlock *lock;
  pthread_descr th = __pthread_lock_handle(thread, &lock);
  if (!th || th->p_terminated) {
    /* A failed lookup can still leave a lock to release, hence the separate test. */
    if (lock) pt_unlock(lock);
    return ESRCH;
  }
  /* Stays -1, and so ends in EINVAL before anything is stored, for a policy outside the four. */
  int kprio = -1;
  if (policy == 0 || policy == 2 || policy == 5 || policy == 6)
    kprio = __pthread_kernel_prio(policy, param->sched_priority);
  if (kprio < 0) {
    pt_unlock(lock);
    return EINVAL;
  }
  th->p_policy = policy;
  th->p_prio = param->sched_priority;
  __pthread_run_thread(th->p_thread, kprio, PT_CPUS_ALL_GRAN, PT_CPUS_ALL_MAP);
  pt_unlock(lock);
  __pthread_manager_adjust_prio(kprio);
  return 0;
}

int pthread_getschedparam(pthread_t thread, int *policy, struct sched_param *param) {
  struct _pthread_fastlock *lock;
  pthread_descr th = __pthread_lock_handle(thread, &lock);
  if (!th || th->p_terminated) {
    if (lock) pt_unlock(lock);
    return ESRCH;
  }
  *policy = th->p_policy;
  param->sched_priority = th->p_prio;
  pt_unlock(lock);
  return 0;
}

int pthread_setaffinity_np(pthread_t thread, size_t size, const cpu_set_t *set) {
  if (size < 8) return EINVAL;
  struct _pthread_fastlock *lock;
  pthread_descr th = __pthread_lock_handle(thread, &lock);
  if (!th) {
    if (lock) pt_unlock(lock);
    return ESRCH;
  }
  uint64_t map;
  /* Only the first 8 bytes count, one bit for each of CPUs 0 to 63: CPUs 0 and 2 give map 5. */
  __builtin_memcpy(&map, set, sizeof map);
  th->p_cpu_map = map;
  long r = __pthread_run_thread(th->p_thread, th->p_prio, 0, map);
  pt_unlock(lock);
  return (int)-r;
}

int pthread_getaffinity_np(pthread_t thread, size_t size, cpu_set_t *set) {
  if (size < 8) return EINVAL;
  struct _pthread_fastlock *lock;
  pthread_descr th = __pthread_lock_handle(thread, &lock);
  if (!th) {
    if (lock) pt_unlock(lock);
    return ESRCH;
  }
  uint64_t map = th->p_cpu_map;
  pt_unlock(lock);
  __builtin_memcpy(set, &map, sizeof map);
  return 0;
}

/* The initial thread's stack is the launcher's: the region that holds the start-up stack
   pointer, found once in the region manager. */
static void find_initial_stack(pthread_descr th) {
  vq_umword_t addr = (vq_umword_t)__libc_stack_end, size = 1, offset = 0;
  unsigned flags = 0;
  vq_cap_idx_t mem = VQ_INVALID_CAP;
  if (!addr || !orvel_global_env) return;
  long r = orvel_rm_find_srv(orvel_global_env->rm, &addr, &size, &offset, &flags, &mem);
  /* The region must contain the stack pointer: one at 0x7000 of size 0x1000 is accepted for 0x7f00
     but not for 0x8000. On failure p_stack_top stays null, so the next call searches again. */
  if (r < 0 || addr > (vq_umword_t)__libc_stack_end ||
      addr + size <= (vq_umword_t)__libc_stack_end)
    return;
  th->p_guard_base = (char *)addr;
  th->p_guard_size = 0;
  th->p_stack_top = (char *)(addr + size);
}

int pthread_getattr_np(pthread_t thread, pthread_attr_t *attr) {
  if (!thread) return ENOENT;
  pthread_descr th = (pthread_descr)utcb_of(thread)->descr;
  if (!th) return ESRCH;
  if (th == __pthread_main_thread && !th->p_stack_top) find_initial_stack(th);
  if (th->p_policy == -1 || th->p_prio < 0) return EINVAL;
  attr->__detachstate = th->p_is_detached;
  attr->__schedpolicy = th->p_policy;
  attr->__schedparam.sched_priority = th->p_prio;
  attr->__inheritsched = th->p_inherit_sched;
  attr->__scope = PTHREAD_SCOPE_SYSTEM;
  /* The guard area is not counted: base 0x10000, top 0x20000 and guard size 0x1000 give 0xf000. */
  attr->__stacksize = (size_t)(th->p_stack_top - th->p_guard_base) - th->p_guard_size;
  attr->__guardsize = th->p_guard_size;
  attr->__stackaddr_set = th->p_own_stack;
  attr->__stackaddr = th->p_stack_top;
  return 0;
}

PT_ALIAS(pthread_setschedparam, __pthread_setschedparam)
PT_ALIAS(pthread_getschedparam, __pthread_getschedparam)
