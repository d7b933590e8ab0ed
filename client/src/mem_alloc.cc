// Memory allocator: the factory protocol with one typed argument per value.
#include <orvel/mem_alloc.hpp>
#include <vq/sys/kobj.h>

namespace Orvel {

namespace {
// Type code 0x81 (a signed machine word) and the value's length, 8, in bits 16-31.
constexpr vq_umword_t Word_arg = 0x80081;
}  // namespace

long Mem_alloc::alloc(long size, Vq::Cap<Dataspace> mem, unsigned long flags, unsigned long align,
                      unsigned long paddr) const noexcept {
  vq_utcb_t* u = vq_utcb_wrap();
  u->mr[0] = VQ_PROTO_DATASPACE;
  u->mr[1] = Word_arg;
  u->mr[2] = (vq_umword_t)size;
  u->mr[3] = Word_arg;
  u->mr[4] = flags;
  u->mr[5] = Word_arg;
  u->mr[6] = align;
  unsigned words = 7;
  if (flags & Fixed_paddr) {
    u->mr[7] = Word_arg;
    u->mr[8] = paddr;
    words = 9;
  }
  u->bdr = 0;
  u->br[0] = (mem.cap() & ~vq_umword_t{VQ_CAP_OPMASK}) | VQ_RCV_ITEM_CAP;
  u->br[1] = 0;
  return vq_ipc_result(vq_ipc_call(cap(), vq_msgtag(VQ_PROTO_FACTORY, words, 0, 0)), u);
}

}  // namespace Orvel
