/* Scheduling parameters handed to the scheduler's run_thread operation. */
#pragma once
#include <vq/sys/types.h>

/* CPU set: {granularity << 24 | offset, bit map}; {0xff000000, 1} covers every CPU. */
typedef struct vq_sched_cpu_set_t {
  vq_umword_t gran_offset;
  vq_umword_t map;
} vq_sched_cpu_set_t;
VQ_SIZE_IS(vq_sched_cpu_set_t, 16);

typedef struct vq_sched_param_t {
  vq_umword_t prio;             /* 0: kernel priority, 0..255 */
  vq_umword_t quantum;          /* 8: time slice in microseconds, 0 = default */
  vq_sched_cpu_set_t affinity;  /* 16: CPUs the thread may run on */
} vq_sched_param_t;
VQ_SIZE_IS(vq_sched_param_t, 32);
VQ_OFFSET_IS(vq_sched_param_t, prio, 0);
VQ_OFFSET_IS(vq_sched_param_t, quantum, 8);
VQ_OFFSET_IS(vq_sched_param_t, affinity, 16);

enum { VQ_SCHED_MAX_PRIO = 255 };
