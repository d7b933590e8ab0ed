/* Debug objects (label -32768): one function number, the reply's label as the result. */
#pragma once
#include <vq/sys/types.h>

VQ_BEGIN_DECLS

long orvel_debug_obj_debug(vq_cap_idx_t cap, vq_umword_t function);

VQ_END_DECLS
