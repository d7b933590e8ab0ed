// Kernel-user memory: pages the kernel and the task share (UTCBs are carved from them).
#pragma once
#include <orvel/rm.hpp>
#include <vq/sys/cap.hpp>

namespace Orvel::Util {

// Reserve 2^pages_order pages (aligned to their size) in rm and turn them into kernel-user
// memory of task. 0 with *mem the start; otherwise the error, with the area freed again
// when the kernel refused.
int kumem_alloc(unsigned long* mem, unsigned pages_order, Vq::Cap<Vq::Task> task, Vq::Cap<Rm> rm) noexcept;

}  // namespace Orvel::Util
