/* Machine words and capability selectors of the kernel ABI. */
#pragma once
#include <vq/sys/compiler.h>

typedef unsigned long vq_umword_t; /* one 64-bit machine word */
typedef long vq_mword_t;
typedef unsigned long long vq_uint64_t;
typedef unsigned int vq_uint32_t;
typedef unsigned char vq_uint8_t;
typedef vq_umword_t vq_cap_idx_t; /* capability selector: slot << 12 */

VQ_STATIC_ASSERT(sizeof(vq_umword_t) == 8, "64-bit machine word");

enum vq_cap_consts {
  VQ_CAP_SHIFT = 12,              /* selector = slot << 12 */
  VQ_CAP_INVALID_BIT = 0x800,     /* bit 11: the selector names nothing */
  VQ_CAP_OPMASK = 0x7ff,          /* low bits reused as operation / rights bits */
};

#define VQ_INVALID_CAP ((vq_cap_idx_t)0xfffffffffffff800UL) /* canonical invalid selector */

/* Fixed slots present in every task. */
#define VQ_BASE_TASK_CAP ((vq_cap_idx_t)0x1000)     /* slot 1: the task itself */
#define VQ_BASE_LOG_CAP ((vq_cap_idx_t)0x5000)      /* slot 5: kernel console log */
#define VQ_BASE_DEBUGGER_CAP ((vq_cap_idx_t)0xa000) /* slot 10: kernel debugger */

static inline int vq_is_invalid_cap(vq_cap_idx_t c) { return (c & VQ_CAP_INVALID_BIT) != 0; }
static inline vq_cap_idx_t vq_cap_of_slot(vq_umword_t slot) { return slot << VQ_CAP_SHIFT; }
static inline vq_umword_t vq_slot_of_cap(vq_cap_idx_t c) { return c >> VQ_CAP_SHIFT; }
