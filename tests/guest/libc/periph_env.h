/* What the peripheral-client programs share: the capabilities the test put in the
   environment, found by name, and the environment's region manager and main thread. */
#pragma once
#include <string.h>
#include <vq/sys/env.h>

extern orvel_env_record *orvel_global_env;

/* The selector of the named capability, or the invalid selector. */
static inline vq_cap_idx_t named(char const *name) {
  orvel_env_cap_entry const *e = (orvel_env_cap_entry const *)orvel_global_env->caps;
  for (; e && e->flags != ORVEL_ENV_CAP_END_FLAGS; ++e)
    if (strncmp(e->name, name, ORVEL_ENV_CAP_NAME_LEN) == 0)
      return e->cap;
  return VQ_INVALID_CAP;
}

static inline vq_cap_idx_t env_rm(void) { return orvel_global_env->rm; }
static inline vq_cap_idx_t env_main_thread(void) { return orvel_global_env->main_thread; }

/* Flat functions clear the low 11 bits of a selector: the programs pass them set. */
static inline vq_cap_idx_t low_bits_set(vq_cap_idx_t c) { return c | 0x7f5; }
