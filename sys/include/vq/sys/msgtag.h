/* Message tag: the first word passed to and returned by the system-call entry. */
#pragma once
#include <vq/sys/types.h>

typedef struct vq_msgtag_t {
  vq_mword_t raw; /* label << 16 | flags | items << 6 | words */
} vq_msgtag_t;
VQ_SIZE_IS(vq_msgtag_t, 8);

enum vq_msgtag_consts {
  VQ_MSGTAG_WORDS_MASK = 0x3f,    /* bits 0-5: untyped words */
  VQ_MSGTAG_ITEMS_SHIFT = 6,      /* bits 6-11: typed items, two registers each */
  VQ_MSGTAG_ITEMS_MASK = 0x3f,
  VQ_MSGTAG_FLAGS_MASK = 0xf000,  /* bits 12-15 */
  VQ_MSGTAG_SCHEDULE = 0x2000,    /* set on console writes and thread-manager requests */
  VQ_MSGTAG_ERROR = 0x8000,       /* in a returned tag: the IPC failed, see the UTCB error word */
  VQ_MSGTAG_LABEL_SHIFT = 16,     /* bits 16-63: signed label */
};

static inline vq_msgtag_t vq_msgtag(long label, unsigned words, unsigned items, unsigned flags) {
  vq_msgtag_t t;
  t.raw = (vq_mword_t)(((vq_umword_t)label << VQ_MSGTAG_LABEL_SHIFT) | (flags & VQ_MSGTAG_FLAGS_MASK) |
                       ((items & VQ_MSGTAG_ITEMS_MASK) << VQ_MSGTAG_ITEMS_SHIFT) | (words & VQ_MSGTAG_WORDS_MASK));
  return t;
}
static inline long vq_msgtag_label(vq_msgtag_t t) { return t.raw >> VQ_MSGTAG_LABEL_SHIFT; }
static inline unsigned vq_msgtag_words(vq_msgtag_t t) { return (unsigned)(t.raw & VQ_MSGTAG_WORDS_MASK); }
static inline unsigned vq_msgtag_items(vq_msgtag_t t) {
  return (unsigned)((t.raw >> VQ_MSGTAG_ITEMS_SHIFT) & VQ_MSGTAG_ITEMS_MASK);
}
static inline unsigned vq_msgtag_flags(vq_msgtag_t t) { return (unsigned)(t.raw & VQ_MSGTAG_FLAGS_MASK); }
static inline int vq_msgtag_has_error(vq_msgtag_t t) { return (t.raw & VQ_MSGTAG_ERROR) != 0; }

/* Protocol numbers (request labels). */
enum vq_protocol {
  VQ_PROTO_NONE = 0,            /* plain message between threads of one program */
  VQ_PROTO_IRQ = -1,            /* interrupt / semaphore trigger, wait, controller binding */
  VQ_PROTO_IRQ_SENDER = -10,    /* interrupt object: attach the receiving thread */
  VQ_PROTO_TASK = -11,
  VQ_PROTO_THREAD = -12,
  VQ_PROTO_LOG = -13,           /* kernel console log */
  VQ_PROTO_SCHEDULER = -14,
  VQ_PROTO_FACTORY = -15,       /* also spoken by the memory allocator */
  VQ_PROTO_SEMAPHORE = -20,
  VQ_PROTO_META = -21,
  VQ_PROTO_DEBUGGER = -23,
  VQ_PROTO_DEBUG = -32768,      /* debug object */
  VQ_PROTO_DATASPACE = 0x4000,
  VQ_PROTO_NAMESPACE = 0x4001,
  VQ_PROTO_PARENT = 0x4002,
  VQ_PROTO_GOOS = 0x4003,       /* graphics output */
  VQ_PROTO_RM = 0x4005,
  VQ_PROTO_EVENT = 0x4006,
  VQ_PROTO_INHIBITOR = 0x4007,
  VQ_PROTO_DMA_SPACE = 0x4008,
  VQ_PROTO_ITAS = 0x400a,       /* signal service */
};
