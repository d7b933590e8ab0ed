/* The assertion stop: one line to the kernel console log, then an exception in the calling
   thread, for as long as anything returns. */
#include <orvel/util/assert.h>
#include <vq/sys/kobj.h>

void vq_assert_abort(char const *message) {
  vq_utcb_t *u = vq_utcb_wrap();
  unsigned long n = 0;
  while (message[n] && n < VQ_LOG_MAX_WRITE)
    ++n;
  char *text = (char *)&u->mr[2];
  for (unsigned long i = 0; i < n; ++i)
    text[i] = message[i];
  vq_log_write_prepared(VQ_BASE_LOG_CAP, (unsigned)n, u);
  for (;;)
    vq_thread_ex_regs(VQ_INVALID_CAP, VQ_THREAD_EX_REGS_TRIGGER_EXCEPTION, ~0UL, ~0UL, u);
}
