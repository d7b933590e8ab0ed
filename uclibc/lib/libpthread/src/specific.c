/* One-time initialisation and thread-specific data keys.
 *
 * Key values live in up to 32 blocks of 32 pointers per thread, allocated on first use; the
 * key table (in-use flag and destructor per key) is guarded by one mutex.
 */
#include "internals.h"

#include <errno.h>
#include <stdlib.h>

/* ---- pthread_once ------------------------------------------------------------------ */

enum { ONCE_NOT_RUN = 0, ONCE_IN_PROGRESS = 1, ONCE_DONE = 2 };
/* The generation ORed into the in-progress state; no fork, so it stays 0. */
static const int once_generation = 0;

/* One mutex and one condition variable serve every once control, so a wake-up may concern another
   control and each waiter rechecks its own state in a loop. */
static pthread_mutex_t once_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t once_cond = PTHREAD_COND_INITIALIZER;

/* Cleanup handler for a thread that is cancelled or exits inside init: the control goes back to
   not run, and the first waiter to get the mutex claims it and runs init itself. */
static void once_cancelled(void *arg) {
  pthread_once_t *control = arg;
  pthread_mutex_lock(&once_mutex);
  *control = ONCE_NOT_RUN;
  pthread_mutex_unlock(&once_mutex);
  pthread_cond_broadcast(&once_cond);
}

/* With generation 0, state 1 is in progress, 2 fails the first test, and 5 leaves 4 after masking,
   which differs from 0, so it counts as not run. */
static int in_progress_now(int state) {
  return (state & ONCE_IN_PROGRESS) && (state & ~ONCE_IN_PROGRESS) == once_generation;
}

int pthread_once(pthread_once_t *control, void (*init)(void)) {
  /* Pairs with the release store of ONCE_DONE below: a caller that returns here without the mutex
     still sees everything init wrote. */
  if (__atomic_load_n(control, __ATOMIC_ACQUIRE) == ONCE_DONE) return 0;

  pthread_mutex_lock(&once_mutex);
  while (in_progress_now(*control)) pthread_cond_wait(&once_cond, &once_mutex);
  /* An in-progress state of another generation counts as not run. */
  if (*control != ONCE_DONE) {
    *control = ONCE_IN_PROGRESS | once_generation;
    /* The mutex is dropped while init runs, so init may call pthread_once on a different control. */
    pthread_mutex_unlock(&once_mutex);
    pthread_cleanup_push(once_cancelled, control);
    init();
    pthread_cleanup_pop(0);
    pthread_mutex_lock(&once_mutex);
    __atomic_store_n(control, ONCE_DONE, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&once_mutex);
    pthread_cond_broadcast(&once_cond);
    return 0;
  }
  pthread_mutex_unlock(&once_mutex);
  return 0;
}

PT_ALIAS(pthread_once, __pthread_once)

/* ---- Keys -------------------------------------------------------------------------- */

struct key_entry {
  int in_use;
  void (*destr)(void *);
};

static struct key_entry key_table[PT_KEYS_MAX];
static pthread_mutex_t key_table_mutex = PTHREAD_MUTEX_INITIALIZER;

/* Hands out the lowest free index, so a deleted key's number is soon reused; EAGAIN means that all
   are taken. */
int pthread_key_create(pthread_key_t *key, void (*destr)(void *)) {
  pthread_mutex_lock(&key_table_mutex);
  for (unsigned i = 0; i < PT_KEYS_MAX; i++) {
    if (!key_table[i].in_use) {
      key_table[i].in_use = 1;
      key_table[i].destr = destr;
      pthread_mutex_unlock(&key_table_mutex);
      *key = i;
      return 0;
    }
  }
  pthread_mutex_unlock(&key_table_mutex);
  return EAGAIN;
}

PT_ALIAS(pthread_key_create, __pthread_key_create)

/* Clears the key's value in one thread, under that thread's handle lock. */
static void clear_value(pthread_descr th, pthread_key_t key) {
  /* __pthread_destroy_specifics frees the blocks under this same lock, so the block cannot vanish
     between the load and the store. */
  pt_lock(th->p_handle_lock, NULL);
  void **block = th->p_key_blocks[key / PT_KEY_2NDLEVEL];
  if (block) block[key % PT_KEY_2NDLEVEL] = NULL;
  pt_unlock(th->p_handle_lock);
}

/* Callback for the manager's walk over the threads; the key travels as an integer inside the
   pointer argument. */
static void clear_value_of_live(void *key, pthread_descr th) {
  if (!th->p_terminated) clear_value(th, (pthread_key_t)(uintptr_t)key);
}

/* Runs no destructors: values are only reset to NULL. The table mutex stays held until that is
   finished, so pthread_key_create cannot reissue the index while old values remain. */
int pthread_key_delete(pthread_key_t key) {
  pthread_mutex_lock(&key_table_mutex);
  if (key >= PT_KEYS_MAX || !key_table[key].in_use) {
    pthread_mutex_unlock(&key_table_mutex);
    return EINVAL;
  }
  key_table[key].in_use = 0;
  key_table[key].destr = NULL;
  /* Other threads exist only once the manager runs; it visits them in turn. */
  if (pt_manager_running() && !__pthread_exit_requested) {
    pthread_descr self = thread_self();
    __pthread_manager_call(self, PT_MGR_FOR_EACH, (long)clear_value_of_live, (long)key, 0);
    __pthread_suspend(self); /* the manager's restart */
  } else {
    clear_value(thread_self(), key);
  }
  pthread_mutex_unlock(&key_table_mutex);
  return 0;
}

PT_ALIAS(pthread_key_delete, __pthread_key_delete)

int pthread_setspecific(pthread_key_t key, const void *value) {
  if (key >= PT_KEYS_MAX || !key_table[key].in_use) return EINVAL;
  pthread_descr self = thread_self();
  void ***slot = &self->p_key_blocks[key / PT_KEY_2NDLEVEL];
  /* The block is zeroed, so its other keys read as NULL until they are set. */
  if (!*slot) {
    void **block = calloc(PT_KEY_2NDLEVEL, sizeof(void *));
    if (!block) return ENOMEM;
    *slot = block;
  }
  (*slot)[key % PT_KEY_2NDLEVEL] = (void *)value;
  return 0;
}

void *pthread_getspecific(pthread_key_t key) {
  if (key >= PT_KEYS_MAX) return NULL;
  void **block = thread_self()->p_key_blocks[key / PT_KEY_2NDLEVEL];
  if (!block || !key_table[key].in_use) return NULL;
  return block[key % PT_KEY_2NDLEVEL];
}

PT_ALIAS(pthread_setspecific, __pthread_setspecific)
PT_ALIAS(pthread_getspecific, __pthread_getspecific)

void __pthread_destroy_specifics(void) {
  pthread_descr self = thread_self();
  /* A thread that never stored a value has no block: nothing to run or free. */
  typedef uint64_t pair __attribute__((vector_size(16), aligned(8), may_alias));
  _Static_assert(sizeof self->p_key_blocks == PT_KEY_1STLEVEL / 2 * sizeof(pair), "key blocks in pairs");
  const pair *p = (const pair *)self->p_key_blocks;
  pair any = {0, 0};
#pragma GCC unroll 16
  /* ORs all block pointers together, two per step; the result is zero only if every one is NULL. */
  for (unsigned i = 0; i < PT_KEY_1STLEVEL / 2; i++) any |= p[i];
  if (!(any[0] | any[1])) return;
  /* A destructor may store new values, so the scan repeats until a pass calls none, four passes at
     most. */
  for (int pass = 0; pass < 4; pass++) {
    int called = 0;
    for (unsigned i = 0; i < PT_KEY_1STLEVEL; i++) {
      void **block = self->p_key_blocks[i];
      if (!block) continue;
      for (unsigned j = 0; j < PT_KEY_2NDLEVEL; j++) {
        void *value = block[j];
        /* Inverse of the split used for storing: with 32 keys per block, key 70 is block 2, slot
           6, and 2 * 32 + 6 gives 70 again. */
        void (*destr)(void *) = key_table[i * PT_KEY_2NDLEVEL + j].destr;
        if (value && destr) {
          /* Cleared before the call, so the next pass sees a value here only if a destructor
             stored one anew. */
          block[j] = NULL;
          destr(value);
          called = 1;
        }
      }
    }
    if (!called) break;
  }
  /* Keeps out clear_value, which may run in another thread for a key deletion; it then finds
     either a live block or NULL. */
  pt_lock(self->p_handle_lock, self);
  for (unsigned i = 0; i < PT_KEY_1STLEVEL; i++) {
    if (!self->p_key_blocks[i]) continue;
    free(self->p_key_blocks[i]);
    self->p_key_blocks[i] = NULL;
  }
  pt_unlock(self->p_handle_lock);
}
