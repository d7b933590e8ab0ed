/* UTCB: the 1024-byte per-thread register block shared with the kernel. */
#pragma once
#include <vq/sys/types.h>

enum vq_utcb_consts {
  VQ_UTCB_SIZE = 1024,
  VQ_UTCB_MR_COUNT = 63,        /* message registers mr[0]..mr[62] */
  VQ_UTCB_MR_BYTES = 0x1f8,     /* 504 bytes of message payload at most */
  VQ_UTCB_BR_COUNT = 58,        /* buffer registers br[0]..br[57] */
  VQ_UTCB_ERROR_MASK = 0x1f,    /* low 5 bits of the error word: the IPC error code */
};

typedef struct vq_utcb_t {
  vq_umword_t mr[63];          /* 0x000: message registers */
  vq_umword_t unused_1f8;      /* 0x1f8: not part of any register set */
  vq_umword_t bdr;             /* 0x200: buffer descriptor word; the runtime writes 0 */
  vq_umword_t br[58];          /* 0x208: buffer registers (receive items, deadlines) */
  vq_umword_t error;           /* 0x3d8: IPC error code after a failed IPC */
  vq_umword_t free_marker;     /* 0x3e0: thread library: 1 while a thread uses this UTCB */
  vq_umword_t descr;           /* 0x3e8: thread library: descriptor of the user */
  vq_umword_t handle_lock;     /* 0x3f0: thread library: handle lock status word */
  vq_umword_t handle_lock_aux; /* 0x3f8: thread library: spin count, or the pool link */
} vq_utcb_t;

VQ_SIZE_IS(vq_utcb_t, 1024);
VQ_OFFSET_IS(vq_utcb_t, mr, 0x000);
VQ_OFFSET_IS(vq_utcb_t, unused_1f8, 0x1f8);
VQ_OFFSET_IS(vq_utcb_t, bdr, 0x200);
VQ_OFFSET_IS(vq_utcb_t, br, 0x208);
VQ_OFFSET_IS(vq_utcb_t, error, 0x3d8);
VQ_OFFSET_IS(vq_utcb_t, free_marker, 0x3e0);
VQ_OFFSET_IS(vq_utcb_t, descr, 0x3e8);
VQ_OFFSET_IS(vq_utcb_t, handle_lock, 0x3f0);
VQ_OFFSET_IS(vq_utcb_t, handle_lock_aux, 0x3f8);

#if defined(__aarch64__)
/* The calling thread's UTCB: the kernel keeps its address in TPIDRRO_EL0. */
static inline vq_utcb_t *vq_utcb_wrap(void) {
  vq_utcb_t *u;
  __asm__ __volatile__("mrs %0, tpidrro_el0" : "=r"(u));
  return u;
}
#endif
