/* IPC records: system-call operation bits, timeouts, flexpages, items, error codes. */
#pragma once
#include <vq/sys/types.h>

/* Operation bits ORed into the destination word of the system-call entry. */
enum vq_syscall_op {
  VQ_SYSCALL_SEND = 0x1,
  VQ_SYSCALL_RECV = 0x2,
  VQ_SYSCALL_OPEN_WAIT = 0x4,   /* receive from any sender */
  VQ_SYSCALL_REPLY = 0x8,       /* reply to the last caller */
  VQ_SYSCALL_CALL = 0x3,
  VQ_SYSCALL_WAIT = 0x6,
  VQ_SYSCALL_REPLY_ONLY = 0x9,
  VQ_SYSCALL_REPLY_AND_WAIT = 0xf,
  VQ_SYSCALL_OP_MASK = 0xf,
};

/* 16-bit timeouts; the timeout word is send << 16 | receive. */
enum vq_timeout_consts {
  VQ_TIMEOUT_NEVER = 0,
  VQ_TIMEOUT_ZERO = 0x0400,
  VQ_TIMEOUT_ABS_BIT = 0x8000,      /* absolute: low bits index br[] holding the deadline */
  VQ_TIMEOUT_ABS_BR4 = 0x8004,
  VQ_TIMEOUT_REL_EXP_SHIFT = 10,    /* relative: m * 2^e microseconds */
  VQ_TIMEOUT_REL_MANT_MASK = 0x3ff,
  VQ_TIMEOUT_REL_EXP_MASK = 0x1f,
};
#define VQ_IPC_BOTH_TIMEOUTS(snd, rcv) (((vq_umword_t)(snd) << 16) | (vq_umword_t)(rcv))

/* Flexpages. */
enum vq_fpage_consts {
  VQ_FPAGE_RIGHTS_MASK = 0xf,
  VQ_FPAGE_X = 0x1,
  VQ_FPAGE_W = 0x2,
  VQ_FPAGE_R = 0x4,
  VQ_FPAGE_RWX = 0x7,
  VQ_FPAGE_TYPE_SHIFT = 4,
  VQ_FPAGE_TYPE_MASK = 0x30,
  VQ_FPAGE_TYPE_MEMORY = 0x10,
  VQ_FPAGE_TYPE_OBJECT = 0x30,
  VQ_FPAGE_ORDER_SHIFT = 6,
  VQ_FPAGE_ORDER_MASK = 0x3f,
  VQ_FPAGE_ADDR_MASK_LOW = 0xfff,
};

static inline vq_umword_t vq_obj_fpage(vq_cap_idx_t sel, unsigned rights) {
  return (sel & ~(vq_umword_t)0xfff) | VQ_FPAGE_TYPE_OBJECT | (rights & 0xf);
}
static inline vq_umword_t vq_mem_fpage(vq_umword_t addr, unsigned order, unsigned rights) {
  return (addr & ~(vq_umword_t)0xfff) | ((vq_umword_t)order << VQ_FPAGE_ORDER_SHIFT) | VQ_FPAGE_TYPE_MEMORY |
         (rights & 0xf);
}
static inline unsigned vq_fpage_order(vq_umword_t fp) { return (unsigned)((fp >> VQ_FPAGE_ORDER_SHIFT) & 0x3f); }
static inline unsigned vq_fpage_type(vq_umword_t fp) { return (unsigned)(fp & VQ_FPAGE_TYPE_MASK); }
static inline unsigned vq_fpage_rights(vq_umword_t fp) { return (unsigned)(fp & VQ_FPAGE_RIGHTS_MASK); }
static inline vq_umword_t vq_fpage_addr(vq_umword_t fp) { return fp & ~(vq_umword_t)0xfff; }

/* Typed items (two message registers each, right after the untyped words). */
enum vq_item_consts {
  VQ_ITEM_MAP = 0x8,                 /* word 0 of a send item; map flags in bits 4-7 */
  VQ_ITEM_MAP_FLAGS_MASK = 0xf0,
  VQ_ITEM_LOCAL_ID_MASK = 0x3e,      /* received: (word0 & 0x3e) == 0x3c is a local identifier */
  VQ_ITEM_LOCAL_ID = 0x3c,
  VQ_RCV_ITEM_CAP = 0x0a,            /* receive item: empty slot selector | 0x0a */
  VQ_RCV_ITEM_LOCAL_ID_OK = 0x04,    /* ... | 0x04: a local identifier is acceptable */
  VQ_RCV_ITEM_MEM = 0x8,             /* receive window: word 0 = 8 (| 1 for another task) */
  VQ_RCV_ITEM_MEM_OTHER_TASK = 0x1,
};

/* Kernel IPC error codes (UTCB error word & 0x1f); odd codes are the receive-phase twins. */
enum vq_ipc_error {
  VQ_IPC_OK = 0,
  VQ_IPC_SNDTIMEOUT = 2,
  VQ_IPC_RCVTIMEOUT = 3,
  VQ_IPC_ENOT_EXISTENT = 4,   /* void capability invoked */
  VQ_IPC_SECANCELED = 6,
  VQ_IPC_RECANCELED = 7,
  VQ_IPC_SEMSGCUT = 8,        /* overflow on send */
  VQ_IPC_REMSGCUT = 9,        /* overflow on receive */
  VQ_IPC_SESNDPFTO = 10,
  VQ_IPC_RESNDPFTO = 11,
  VQ_IPC_SERCVPFTO = 12,
  VQ_IPC_RERCVPFTO = 13,
  VQ_IPC_SEABORTED = 14,
  VQ_IPC_REABORTED = 15,
  VQ_IPC_SEMAPFAILED = 16,
  VQ_IPC_REMAPFAILED = 17,
};

/* Result ranges of the runtime's signed results. */
enum vq_result_ranges {
  VQ_ERR_MSG_BASE = -1000,      /* -1000..-1003: message-format errors */
  VQ_ERR_IPC_BASE = -2000,      /* -(2000 + e): kernel IPC error e */
};
