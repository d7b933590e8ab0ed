/* Flat functions of the memory allocator, the log, the parent and kernel-user memory. */
#pragma once
#include <vq/sys/env.h>
#include <vq/sys/types.h>

VQ_BEGIN_DECLS

/* A dataspace of size bytes into slot mem; align is log2 (0: none). */
long orvel_ma_alloc_align_srv(vq_cap_idx_t ma, long size, vq_cap_idx_t mem, unsigned long flags,
                              unsigned long align);

void orvel_log_print_srv(vq_cap_idx_t log, char const *text);
void orvel_log_printn_srv(vq_cap_idx_t log, char const *text, int len);

long orvel_parent_signal(vq_cap_idx_t parent, unsigned long sig, unsigned long val);
/* The program ends: signal 0 with the status to env's parent, when env has a valid one. */
void orvel_parent_exit_notify(orvel_env_record const *env, int status);

int orvel_util_kumem_alloc(unsigned long *mem, unsigned pages_order, vq_cap_idx_t task, vq_cap_idx_t rm);

VQ_END_DECLS
