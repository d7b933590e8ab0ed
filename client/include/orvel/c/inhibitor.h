/* Inhibitors (protocol 0x4007), locks that keep a system from suspending, as flat
   functions: the inhibitor selector first. */
#pragma once
#include <vq/sys/types.h>

VQ_BEGIN_DECLS

/* The reason travels with its terminator (a null reason as the empty one); a reason of
   480 characters or more does not fit (-1002). */
long orvel_inhibitor_acquire(vq_cap_idx_t srv, vq_umword_t id, char const *reason);
long orvel_inhibitor_release(vq_cap_idx_t srv, vq_umword_t id);
/* *id becomes the next lock's id and name[0..len) its name, cut to fit and always ended
   by a terminator in the last byte copied; a reply without name bytes is -1001. */
long orvel_inhibitor_next_lock_info(vq_cap_idx_t srv, vq_umword_t *id, char *name, unsigned len);

VQ_END_DECLS
