/* Flat C interface of libc's counting capability allocator and the set-up of both
   allocators, for start-up code written in C. */
#pragma once
#include <vq/sys/env.h>
#include <vq/sys/types.h>

VQ_BEGIN_DECLS

/* A free slot's selector, or the invalid selector. */
vq_cap_idx_t orvel_util_cap_alloc(void);
/* Free without revoking. */
void orvel_util_cap_free(vq_cap_idx_t cap);
/* Revoke the capability from the own task (slot 1, map mask 0x80000000), then free. */
void orvel_util_cap_free_um(vq_cap_idx_t cap);
/* The highest slot number the allocator manages (bias + capacity - 1). */
long orvel_util_cap_last(void);

/* libc: the counting allocator takes 4096 slots from env->first_free_cap. */
void orvel_util_cap_alloc_init(orvel_env_record *env);
/* libc: make the counting allocator the active one when libloader provides
   __rtld_orvel_virt_cap_alloc; returns 1 when it did, 0 without the loader's pointer. */
int orvel_util_cap_alloc_hand_over(void);

/* libloader: the bitmap allocator takes 256 slots from env->first_free_cap and becomes
   the active allocator. */
void orvel_util_loader_cap_alloc_init(orvel_env_record *env);

VQ_END_DECLS
