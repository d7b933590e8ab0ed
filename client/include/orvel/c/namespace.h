/* Flat namespace functions: the selector first, names NUL-terminated. */
#pragma once
#include <vq/sys/types.h>

VQ_BEGIN_DECLS

/* Query with retry (no local identifier, iterating); timeout in ms. */
long orvel_ns_query_to_srv(vq_cap_idx_t srv, char const *name, vq_cap_idx_t cap, int timeout);
/* Register obj (bits 8-10 cleared; the invalid selector registers no object). */
long orvel_ns_register_obj_srv(vq_cap_idx_t srv, char const *name, vq_cap_idx_t obj, unsigned flags);

VQ_END_DECLS
