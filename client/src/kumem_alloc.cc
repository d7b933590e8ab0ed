/*
 * Reserves an address range in a region manager and has the kernel add kernel-user memory there
 * for a task, freeing the range if that second step fails.
 */
#include <orvel/util/kumem_alloc.hpp>
#include <vq/sys/kobj.h>

namespace Orvel::Util {

int kumem_alloc(unsigned long* mem, unsigned pages_order, Vq::Cap<Vq::Task> task, Vq::Cap<Rm> rm) noexcept {
  *mem = 0;
  unsigned long size = (1ul << (pages_order % 32)) * 4096;
  unsigned order = pages_order + 12;
  Rm r(rm);
  long e = r.reserve_area(mem, size, Rm::F::Search_addr | Rm::F::Reserved, (unsigned char)order);
  if (e)
    return int(e);
  e = vq_task_add_ku_mem(task.cap(), vq_mem_fpage(*mem, order, VQ_FPAGE_R | VQ_FPAGE_W), vq_utcb_wrap());
  if (e == 0)
    return 0;
  // *mem keeps the address although the area is given back, so callers must go by the result.
  r.free_area(*mem);
  return int(e);
}

}  // namespace Orvel::Util
