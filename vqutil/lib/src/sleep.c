/*
 * Sleeping is an IPC wait whose receive timeout is the normal ending, so that error returns
 * silently and other outcomes are printed.
 */
#include <vq/sys/syscall.h>
#include <vq/util/util.h>

extern int printf(char const *fmt, ...);

void vq_usleep(unsigned long us) {
  vq_msgtag_t t = vq_ipc_sleep(vqutil_micros2vqto(us));
  unsigned e = (unsigned)(vq_utcb_wrap()->error & VQ_UTCB_ERROR_MASK);
  if (vq_msgtag_has_error(t) && e == VQ_IPC_RCVTIMEOUT)
    return;
  printf("vq_sleep(): IPC error %02x\n", e);
}

void vq_sleep(unsigned ms) { vq_usleep((unsigned long)ms * 1000); }
