#include <stdarg.h>
#include <stddef.h>
#include <vq/sys/kobj.h>
#include <vq/util/util.h>

extern int vsnprintf(char *buf, size_t size, char const *fmt, va_list ap);

/* Shared by all callers without a lock, like the kernel debugger's output itself. */
static char vq_kprintf_buf[500];

int vq_kprintf(char const *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vsnprintf(vq_kprintf_buf, sizeof vq_kprintf_buf, fmt, ap);
  va_end(ap);
  unsigned n = r < 0 ? 0 : r > VQ_LOG_MAX_WRITE ? VQ_LOG_MAX_WRITE : (unsigned)r;

  /* The caller may be composing a message: keep its registers. */
  vq_utcb_t *u = vq_utcb_wrap();
  vq_umword_t saved[VQ_UTCB_MR_COUNT];
  vq_umword_t saved_bdr = u->bdr, saved_br0 = u->br[0];
  for (unsigned i = 0; i < VQ_UTCB_MR_COUNT; ++i)
    saved[i] = u->mr[i];

  u->mr[0] = VQ_DEBUGGER_OP_PRINT;
  u->mr[1] = n;
  char *text = (char *)&u->mr[2];
  for (unsigned i = 0; i < n; ++i)
    text[i] = vq_kprintf_buf[i];
  vq_no_rcv_items(u);
  vq_ipc_call(VQ_BASE_DEBUGGER_CAP, vq_msgtag(VQ_PROTO_DEBUGGER, 2 + (n + 7) / 8, 0, 0));

  for (unsigned i = 0; i < VQ_UTCB_MR_COUNT; ++i)
    u->mr[i] = saved[i];
  u->bdr = saved_bdr;
  u->br[0] = saved_br0;
  return r;
}
