/* Private interfaces of the thread library: the thread descriptor, the global state and the
 * blocking primitives every synchronisation object is built from.
 *
 * Every thread blocks by a down on its own kernel semaphore (p_sem) and is woken by an up on
 * it. The descriptor of a thread is the 1208 bytes directly below its thread pointer, inside
 * the area the loader reserves in front of each thread's TLS block.
 */
#ifndef VQ_PTHREAD_INTERNALS_H
#define VQ_PTHREAD_INTERNALS_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <vq/sys/types.h>
#include <vq/sys/utcb.h>

#define PT_HIDDEN __attribute__((visibility("hidden")))
/* A second exported name for a function, with the same attributes. */
#define PT_ALIAS(name, aliasname) \
  extern __typeof(name) aliasname __attribute__((alias(#name), copy(name)));

enum {
  PT_DESCR_SIZE = 1208,
  PT_KEYS_MAX = 1024,
  PT_KEY_2NDLEVEL = 32,
  PT_KEY_1STLEVEL = PT_KEYS_MAX / PT_KEY_2NDLEVEL,
};

typedef struct _pthread_descr_struct *pthread_descr;

/* The thread's current wait in a cancellation point: the object waited on and the function
   that takes the thread off the object's queue (1 if it was still queued). */
typedef struct pthread_extricate_if {
  void *pu_object;
  int (*pu_extricate_func)(void *object, pthread_descr th);
} pthread_extricate_if;

struct _pthread_descr_struct {
  int p_multi_flag;
  char p_header[188];
  pthread_descr p_live_next, p_live_prev;
  pthread_descr p_wait_next;
  pthread_descr p_lock_next;
  pthread_t p_tid;
  int p_prio;
  int p_policy;
  uint64_t p_cpu_map;
  vq_cap_idx_t p_sem;
  vq_cap_idx_t p_thread;
  struct _pthread_fastlock *p_handle_lock;
  void *p_reserved0;
  char p_terminated;
  char p_is_detached;
  char p_has_exited;
  void *p_result;
  int p_create_error;
  pthread_descr p_joiner;
  struct _pthread_cleanup_buffer *p_cleanup_top;
  char p_cancel_state;
  char p_cancel_type;
  char p_cancel_pending;
  void *(*p_start_fn)(void *);
  void *p_start_arg;
  void **p_key_blocks[PT_KEY_1STLEVEL];
  char p_reserved1[512];
  int p_own_stack;
  char *p_guard_base;
  size_t p_guard_size;
  char p_reserved2[16];
  char p_cancel_woken;
  char p_cond_signalled;
  char p_sem_posted;
  pthread_extricate_if *p_extricate;
  void *p_rdlock_held;
  void *p_rdlock_spare;
  int p_rdlock_untracked;
  int p_inherit_sched;
  char *p_stack_top;
  size_t p_alloca_limit;
};

_Static_assert(sizeof(struct _pthread_descr_struct) == PT_DESCR_SIZE, "descriptor size");
_Static_assert(offsetof(struct _pthread_descr_struct, p_live_next) == 192, "descriptor layout");
_Static_assert(offsetof(struct _pthread_descr_struct, p_tid) == 224, "descriptor layout");
_Static_assert(offsetof(struct _pthread_descr_struct, p_handle_lock) == 264, "descriptor layout");
_Static_assert(offsetof(struct _pthread_descr_struct, p_key_blocks) == 344, "descriptor layout");
_Static_assert(offsetof(struct _pthread_descr_struct, p_own_stack) == 1112, "descriptor layout");
_Static_assert(offsetof(struct _pthread_descr_struct, p_cancel_woken) == 1152, "descriptor layout");
_Static_assert(offsetof(struct _pthread_descr_struct, p_alloca_limit) == 1200, "descriptor layout");

/* The calling thread's descriptor: directly below the thread pointer. */
static inline pthread_descr thread_self(void) {
  char *tp;
  __asm__("mrs %0, tpidr_el0" : "=r"(tp));
  return (pthread_descr)(tp - PT_DESCR_SIZE);
}

static inline vq_utcb_t *utcb_of(pthread_t th) { return (vq_utcb_t *)th; }

/* Global state (exported plain variables). */
extern pthread_descr __pthread_main_thread;
extern vq_cap_idx_t __pthread_manager_request;
extern char *__pthread_manager_thread_bos, *__pthread_manager_thread_tos;
extern char *__pthread_initial_thread_bos;
extern size_t __pthread_max_stacksize;
extern int __pthread_smp_kernel;
extern int __pthread_exit_requested, __pthread_exit_code;
extern const int __linuxthreads_pthread_sizeof_descr;
extern int __pthread_sched_other_prio, __pthread_sched_idle_prio, __pthread_sched_rr_prio_min;

/* UTCB pool: adds every whole UTCB of [start, end); takes the first reusable one. */
void __vq_add_utcbs(vq_umword_t start, vq_umword_t end);
PT_HIDDEN vq_utcb_t *__pthread_alloc_utcb(void);

/* The manager thread exists (its capability is valid). */
static inline int pt_manager_running(void) {
  return (__pthread_manager_request & VQ_CAP_INVALID_BIT) == 0;
}

/* Marks the process multi-threaded; the C library's part of the thread set-up. */
PT_HIDDEN void __pthread_set_multiple_threads(void);
void __pthread_initialize_libc(void);
PT_HIDDEN extern int __pthread_saved_exit_status;

/* Puts a UTCB back at the head of the pool. */
PT_HIDDEN void __pthread_free_utcb(vq_utcb_t *u);

/* Takes the handle lock of `thread` (*lock; null for a null handle) and returns its
   descriptor, or null when the handle is not valid. The lock stays held either way. */
static inline pthread_descr __pthread_lock_handle(pthread_t thread, struct _pthread_fastlock **lock);

/* Manager requests: five words, label 0, flag 0x2000. */
enum {
  PT_MGR_CREATE = 0,
  PT_MGR_FREE = 1,
  PT_MGR_PROCESS_EXIT = 2,
  PT_MGR_MAIN_EXIT = 3,
  PT_MGR_POST = 4,
  PT_MGR_ANSWER = 5,
  PT_MGR_IGNORE = 6,
  PT_MGR_FOR_EACH = 7,
  PT_MGR_THREAD_EXIT = 8,
};
PT_HIDDEN void __pthread_manager_send(pthread_descr self, int kind, long a, long b, long c);
PT_HIDDEN void __pthread_manager_call(pthread_descr self, int kind, long a, long b, long c);
/* The manager's descriptor once it runs, else null. */
PT_HIDDEN pthread_descr __pthread_manager_descr(void);
void __pthread_manager_adjust_prio(int prio);
int __pthread_initialize_manager(void);

/* Kernel priority of a policy and priority; -1 when the policy has none. */
PT_HIDDEN int __pthread_kernel_prio(int policy, int prio);
/* Scheduler run_thread: the outcome of the call. */
PT_HIDDEN long __pthread_run_thread(vq_cap_idx_t thread, long prio, vq_umword_t gran_offset,
                                    vq_umword_t map);
enum { PT_CPUS_ALL_GRAN = 0xff000000UL, PT_CPUS_ALL_MAP = 1 };

PT_HIDDEN __attribute__((noreturn)) void __pthread_sleep_forever(void);
void __vq_kill_thread(vq_cap_idx_t thread);

/* Blocking and wake-up on the per-thread kernel semaphore. */
PT_HIDDEN void __pthread_suspend(pthread_descr self);
/* 0 when the deadline passed, 1 when woken. */
PT_HIDDEN int __pthread_timedsuspend(pthread_descr self, const struct timespec *abstime);
PT_HIDDEN void __pthread_restart(pthread_descr th);
/* Kernel-clock deadline in microseconds of an absolute time. */
PT_HIDDEN uint64_t __pthread_deadline_us(const struct timespec *abstime);

/* Fast lock and alternate lock. */
int __pthread_lock(struct _pthread_fastlock *lock, pthread_descr self);
int __pthread_unlock(struct _pthread_fastlock *lock);
void __pthread_alt_lock(struct _pthread_fastlock *lock, pthread_descr self);
int __pthread_alt_timedlock(struct _pthread_fastlock *lock, pthread_descr self,
                            const struct timespec *abstime);
void __pthread_alt_unlock(struct _pthread_fastlock *lock);

/* One compare-and-swap from 0 to 1: the trylock of both lock flavours. */
static inline int pt_try_status(struct _pthread_fastlock *lock) {
  long expected = 0;
  return __atomic_compare_exchange_n(&lock->__status, &expected, 1, 0, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED);
}

/* The fast lock's uncontended cases in the caller (a free lock without waiters taken, a held
   one without waiters released); the functions do everything else. */
static inline int pt_lock(struct _pthread_fastlock *lock, pthread_descr self) {
  if (__atomic_load_n(&lock->__status, __ATOMIC_RELAXED) == 0 && pt_try_status(lock)) return 0;
  return __pthread_lock(lock, self);
}

static inline int pt_unlock(struct _pthread_fastlock *lock) {
  long held = 1;
  if (__atomic_compare_exchange_n(&lock->__status, &held, 0, 0, __ATOMIC_RELEASE,
                                  __ATOMIC_RELAXED))
    return 0;
  return __pthread_unlock(lock);
}

/* Priority-ordered wait queues linked through p_wait_next. */
static inline void pt_enqueue(pthread_descr *q, pthread_descr th) {
  int prio = th->p_prio;
  for (; *q; q = &(*q)->p_wait_next) {
    if (prio > (*q)->p_prio) break;
  }
  th->p_wait_next = *q;
  *q = th;
}

static inline pthread_descr pt_dequeue(pthread_descr *q) {
  pthread_descr th = *q;
  if (th) {
    *q = th->p_wait_next;
    th->p_wait_next = NULL;
  }
  return th;
}

static inline int pt_remove_from_queue(pthread_descr *q, pthread_descr th) {
  for (; *q; q = &(*q)->p_wait_next) {
    if (*q == th) {
      *q = th->p_wait_next;
      th->p_wait_next = NULL;
      return 1;
    }
  }
  return 0;
}

static inline pthread_descr __pthread_lock_handle(pthread_t thread,
                                                  struct _pthread_fastlock **lock) {
  if (!thread) {
    *lock = NULL;
    return NULL;
  }
  vq_utcb_t *u = utcb_of(thread);
  *lock = (struct _pthread_fastlock *)&u->handle_lock;
  pt_lock(*lock, NULL);
  pthread_descr th = (pthread_descr)u->descr;
  return th && th->p_tid == thread ? th : NULL;
}

/* Cancellation-point bookkeeping. */
static inline void pt_set_extricate(pthread_descr self, pthread_extricate_if *peif) {
  pt_lock(self->p_handle_lock, self);
  self->p_extricate = peif;
  pt_unlock(self->p_handle_lock);
}

static inline int pt_cancel_now(pthread_descr self) {
  return self->p_cancel_pending && self->p_cancel_state == PTHREAD_CANCEL_ENABLE;
}

/* Ends the calling thread as cancelled; `frame` is the caller's frame for the clean-up walk. */
PT_HIDDEN __attribute__((noreturn)) void __pthread_do_exit(void *retval, char *frame);
#define PT_CURRENT_FRAME ((char *)__builtin_frame_address(0))

/* Runs the thread-specific data destructors of the calling thread. */
PT_HIDDEN void __pthread_destroy_specifics(void);

/* Mutex operations exported under both names. */
int __pthread_mutex_lock(pthread_mutex_t *m);
int __pthread_mutex_unlock(pthread_mutex_t *m);
int __pthread_mutex_trylock(pthread_mutex_t *m);
int __pthread_mutex_init(pthread_mutex_t *m, const pthread_mutexattr_t *attr);

#endif
