// Kernel scheduler (label -14).
#pragma once
#include <vq/sys/proto/common.hpp>
#include <vq/sys/sched.h>

namespace Vq::Proto::Scheduler {

using P = Ipc::Protocol<VQ_PROTO_SCHEDULER>;

// Returns the reply tag: unchanged on success and on an IPC failure, reduced to its label
// bits for a refusal, label -1001 for a malformed reply, -1003 (no call) for an invalid thread.
using run_thread = P::Rpc<1, vq_msgtag_t(vq_sched_param_t const& param, Ipc::Cap<Vq::Thread> thread)>;

}  // namespace Vq::Proto::Scheduler
