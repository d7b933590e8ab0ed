/* The one system-call entry and the IPC forms built on it. */
#pragma once
#include <vq/sys/ipc.h>
#include <vq/sys/msgtag.h>
#include <vq/sys/types.h>
#include <vq/sys/utcb.h>

VQ_BEGIN_DECLS

/* svc #0; ret. Arguments: tag, 0, destination | operation bits, timeout word.
   Returns the reply tag. Weak: every deliverable carries its own copy. */
vq_umword_t __vq_sys_syscall(vq_umword_t tag, vq_umword_t zero, vq_umword_t dest, vq_umword_t timeout);

VQ_END_DECLS

static inline vq_msgtag_t vq_ipc(vq_msgtag_t tag, vq_cap_idx_t dest, unsigned op, vq_umword_t timeout) {
  vq_msgtag_t r;
  r.raw = (vq_mword_t)__vq_sys_syscall((vq_umword_t)tag.raw, 0, (dest & ~(vq_umword_t)VQ_CAP_OPMASK) | op, timeout);
  return r;
}

/* call: send, then receive the reply from the same partner; timeout never. */
static inline vq_msgtag_t vq_ipc_call(vq_cap_idx_t dest, vq_msgtag_t tag) {
  return vq_ipc(tag, dest, VQ_SYSCALL_CALL, VQ_IPC_BOTH_TIMEOUTS(VQ_TIMEOUT_NEVER, VQ_TIMEOUT_NEVER));
}
static inline vq_msgtag_t vq_ipc_call_timeout(vq_cap_idx_t dest, vq_msgtag_t tag, vq_umword_t timeout) {
  return vq_ipc(tag, dest, VQ_SYSCALL_CALL, timeout);
}
static inline vq_msgtag_t vq_ipc_send(vq_cap_idx_t dest, vq_msgtag_t tag, vq_umword_t timeout) {
  return vq_ipc(tag, dest, VQ_SYSCALL_SEND, timeout);
}
/* Receive from nobody: sleep for the receive timeout (never: for good). No item can
   arrive, so no receive buffer is offered. */
static inline vq_msgtag_t vq_ipc_sleep(unsigned rcv_timeout) {
#if defined(__aarch64__)
  vq_utcb_t *u = vq_utcb_wrap();
  u->bdr = 0;
  u->br[0] = 0;
#endif
  return vq_ipc(vq_msgtag(0, 0, 0, 0), VQ_INVALID_CAP, VQ_SYSCALL_RECV,
                VQ_IPC_BOTH_TIMEOUTS(VQ_TIMEOUT_NEVER, rcv_timeout));
}
