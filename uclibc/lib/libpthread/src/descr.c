/* Thread descriptors, the UTCB pool, and the set-up that turns the initial thread into a
 * thread of the library: __pthread_initialize_minimal (from the C library's DT_INIT) and
 * __pthread_initialize_libc (libc's initialisation array), which takes over the loader's
 * error slot, lock and static-TLS hook and switches stdio to locking.
 */
#include "internals.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ldso/dl_module.h>
#include <vq/sys/env.h>
#include <vq/sys/ipc.h>
#include <vq/sys/kobj.h>

/* ---- Global state ----------------------------------------------------------------- */

pthread_descr __pthread_main_thread;
vq_cap_idx_t __pthread_manager_request = VQ_INVALID_CAP;
char *__pthread_manager_thread_bos, *__pthread_manager_thread_tos;
char *__pthread_initial_thread_bos;
size_t __pthread_max_stacksize;
int __pthread_smp_kernel;
int __pthread_exit_requested, __pthread_exit_code;
int __pthread_handles_num = 2;
int __pthread_sig_restart = 32;
int __pthread_sig_cancel = 33;
int __pthread_sig_debug = 34;
__attribute__((weak)) int __pthread_sched_other_prio = 2;
__attribute__((weak)) int __pthread_sched_idle_prio = 1;
__attribute__((weak)) int __pthread_sched_rr_prio_min = 64;
__attribute__((weak)) int __pthread_sched_rr_prio_max = 240;
int __pthread_threads_debug;
int __pthread_manager_reader;
const int __linuxthreads_pthread_sizeof_descr = PT_DESCR_SIZE;
const int __linuxthreads_pthread_keys_max = PT_KEYS_MAX;
const int __linuxthreads_pthread_key_2ndlevel_size = PT_KEY_2NDLEVEL;

/* Head of the UTCB pool, linked through each UTCB's word at 0x3F8. */
static vq_utcb_t *utcb_pool;
/* The C library's multiple-threads flag (set when the manager starts). */
static int *libc_multiple_threads;
static int concurrency_level;

extern orvel_env_record *orvel_global_env;
extern int *__libc_pthread_init(const void *functions);

/* ---- UTCB pool ------------------------------------------------------------------- */

static inline vq_utcb_t *pool_link(vq_utcb_t *u) { return (vq_utcb_t *)u->handle_lock_aux; }

void __vq_add_utcbs(vq_umword_t start, vq_umword_t end) {
  if (end < start) return;
  vq_umword_t n = (end - start) / VQ_UTCB_SIZE;
  if (!n) return;
  /* Each UTCB links to the next one in address order, the last one to the old head. */
  vq_utcb_t *first = (vq_utcb_t *)start, *u = first;
  for (; --n; ++u) {
    u->free_marker = 0;
    u->descr = 0;
    u->handle_lock = 0;
    u->handle_lock_aux = (vq_umword_t)(u + 1);
  }
  u->free_marker = 0;
  u->descr = 0;
  u->handle_lock = 0;
  u->handle_lock_aux = (vq_umword_t)utcb_pool;
  utcb_pool = first;
}

/* The first pooled UTCB whose free marker is 0 (its last thread is gone), or null. */
PT_HIDDEN vq_utcb_t *__pthread_alloc_utcb(void) {
  for (vq_utcb_t **pp = &utcb_pool; *pp; pp = (vq_utcb_t **)&(*pp)->handle_lock_aux) {
    vq_utcb_t *u = *pp;
    if (__atomic_load_n(&u->free_marker, __ATOMIC_ACQUIRE) == 0) {
      *pp = pool_link(u);
      u->handle_lock_aux = 0;
      return u;
    }
  }
  return NULL;
}

PT_HIDDEN void __pthread_free_utcb(vq_utcb_t *u) {
  u->handle_lock_aux = (vq_umword_t)utcb_pool;
  utcb_pool = u;
}

/* ---- Initial thread --------------------------------------------------------------- */

/* Creates the initial thread's kernel semaphore and fills its kernel fields. */
static long init_initial_thread(pthread_descr d, vq_utcb_t *u) {
  orvel_env_record *env = orvel_global_env;
  if (!env) return -19;
  if (env->first_free_cap == 0) return -12;
  d->p_thread = env->main_thread;
  vq_cap_idx_t slot = vq_cap_of_slot(env->first_free_cap);
  long r = vq_factory_create(env->factory, VQ_PROTO_SEMAPHORE, slot, u);
  if (r < 0) return r;
  env->first_free_cap++;
  d->p_cpu_map = ~(uint64_t)0;
  d->p_sem = slot;
  d->p_prio = 2;
  d->p_policy = 6;
  d->p_handle_lock = (struct _pthread_fastlock *)&u->handle_lock;
  d->p_tid = (pthread_t)u;
  u->descr = (vq_umword_t)d;
  return 0;
}

void __pthread_initialize_minimal(void) {
  static int done;
  if (done) return;
  done = 1;

  orvel_env_record *env = orvel_global_env;
  if (env) {
    vq_umword_t base = env->utcb_area & ~(vq_umword_t)0xfff;
    unsigned order = (unsigned)((env->utcb_area >> 6) & 0x3f);
    if (env->first_free_utcb != ~(vq_umword_t)0)
      __vq_add_utcbs(env->first_free_utcb, base + ((vq_umword_t)1 << order));
    env->first_free_utcb = ~(vq_umword_t)0;
  }

  vq_utcb_t *u = vq_utcb_wrap();
  struct _pthread_fastlock *handle_lock = (struct _pthread_fastlock *)&u->handle_lock;
  handle_lock->__status = 0;
  handle_lock->__spinlock = 0;

  pthread_descr self = thread_self();
  self->p_live_next = self->p_live_prev = self;
  self->p_own_stack = 1;
  self->p_alloca_limit = 65536;
  __pthread_main_thread = self;

  if (init_initial_thread(self, u) != 0) exit(1);

  libc_multiple_threads = __libc_pthread_init(NULL);
}

/* Marks the process multi-threaded for the C library (the manager start calls it). */
PT_HIDDEN void __pthread_set_multiple_threads(void) {
  if (libc_multiple_threads) *libc_multiple_threads = 1;
  __pthread_main_thread->p_multi_flag = 1;
}

pthread_t pthread_self(void) { return thread_self()->p_tid; }

int pthread_equal(pthread_t a, pthread_t b) { return a == b; }

int pthread_setconcurrency(int level) {
  concurrency_level = level;
  return 0;
}

int pthread_getconcurrency(void) { return concurrency_level; }

PT_ALIAS(pthread_self, __pthread_self)
PT_ALIAS(pthread_equal, __pthread_equal)

/* ---- Static TLS of modules loaded later ---------------------------------------------- */

struct dtv_entry {
  void *pointer;
  uint8_t is_static;
};

static void init_static_tls(dl_module *map) {
  pthread_descr th = __pthread_main_thread;
  do {
    char *tp = (char *)th + PT_DESCR_SIZE;
    struct dtv_entry *dtv = *(struct dtv_entry **)tp;
    char *dest = tp + map->l_tls_offset;
    dtv[map->l_tls_modid].pointer = dest;
    dtv[map->l_tls_modid].is_static = 1;
    memcpy(dest, map->l_tls_initimage, map->l_tls_initimage_size);
    memset(dest + map->l_tls_initimage_size, 0, map->l_tls_blocksize - map->l_tls_initimage_size);
    th = th->p_live_next;
  } while (th != __pthread_main_thread);
}

/* ---- Hand-over from the loader ------------------------------------------------------- */

extern void **(*_dl_error_catch_tsd)(void);
extern void **__libc_dl_error_tsd(void);
extern pthread_mutex_t _dl_load_lock;
extern int (*_dl_rtld_lock_recursive)(void *lock);
extern int (*_dl_rtld_unlock_recursive)(void *lock);
extern void (*_dl_init_static_tls)(dl_module *map);

extern int _stdio_user_locking;
extern FILE *_stdio_openlist;

extern int __cxa_atexit(void (*fn)(void *), void *arg, void *dso);
extern int on_exit(void (*fn)(int, void *), void *arg);
extern void *__dso_handle __attribute__((weak));

/* The status saved by the exit recorder of the manager start. */
PT_HIDDEN int __pthread_saved_exit_status;

/* Process exit: the manager stops every other thread and is stopped itself; afterwards the
   calling thread alone runs the rest of exit. */
static void onexit_process(int status, void *arg) {
  (void)arg;
  if (status == 0) status = __pthread_saved_exit_status;
  if (!pt_manager_running()) return;
  pthread_descr self = thread_self();
  __pthread_manager_call(self, PT_MGR_PROCESS_EXIT, status, 0, 0);
  __vq_kill_thread(__pthread_manager_request);
  if (self != __pthread_main_thread) __vq_kill_thread(__pthread_main_thread->p_thread);
}

static void atexit_process(void *arg) { onexit_process(0, arg); }

void __pthread_initialize_libc(void) {
  if (__pthread_initial_thread_bos) return;
  __pthread_initial_thread_bos = (char *)~(uintptr_t)0;

  if (&__dso_handle)
    __cxa_atexit(atexit_process, NULL, __dso_handle);
  else
    on_exit(onexit_process, NULL);

  __pthread_smp_kernel = 1;

  /* The loader's single error slot becomes the initial thread's. */
  if (_dl_error_catch_tsd) *__libc_dl_error_tsd() = *_dl_error_catch_tsd();
  _dl_error_catch_tsd = __libc_dl_error_tsd;

  /* The loader's lock becomes a mutex of ours, held as often as the loader held it. The
     loader calls its hooks recursively, so the lock is a recursive mutex. */
  int count = _dl_load_lock.__m_count;
  _dl_rtld_lock_recursive = (int (*)(void *))pthread_mutex_lock;
  _dl_rtld_unlock_recursive = (int (*)(void *))pthread_mutex_unlock;
  if (_dl_load_lock.__m_kind == PTHREAD_MUTEX_TIMED_NP)
    _dl_load_lock.__m_kind = PTHREAD_MUTEX_RECURSIVE_NP;
  _dl_load_lock.__m_count = 0;
  for (int i = 0; i < count; i++) pthread_mutex_lock(&_dl_load_lock);

  _dl_init_static_tls = init_static_tls;

  /* From now on stdio locks its streams. */
  _stdio_user_locking = 0;
  for (FILE *f = _stdio_openlist; f; f = f->__nextopen)
    if (f->__user_locking != 1) f->__user_locking = 0;
}
