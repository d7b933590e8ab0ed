// The client side of an event ring: attach and detach its dataspace, read the slots in
// order, and the consumer loop that reads them whenever the source's interrupt fires.
#include <orvel/event.hpp>
#include <orvel/rm.hpp>
#include <vq/sys/kobj.h>

namespace Orvel {

namespace {
enum : unsigned {
  Ring_attach_flags = Rm::F::Search_addr | Rm::F::RW,  // 0x20006
  Ring_rights = 5,  // the capability's read (4) and write (1) rights: the ring is written
  Ring_align = 12,
};
enum : vq_umword_t { Irq_attach_op = 0x10, Irq_wait_op = 4 };

unsigned long load_time(orvel_event_t const* e) { return __atomic_load_n(&e->time, __ATOMIC_ACQUIRE); }
}  // namespace

long Event_buffer::attach(Vq::Cap<Dataspace> ds, Vq::Cap<Rm> rm) noexcept {
  _r = {nullptr, nullptr, nullptr, 0};
  unsigned long size = Dataspace(ds).size();
  unsigned long start = 0;
  long r = Rm(rm).attach(&start, size, Ring_attach_flags, Vq::Ipc::Cap<Dataspace>(ds, Ring_rights), 0, Ring_align);
  if (r < 0)
    return r;
  auto* first = reinterpret_cast<Event*>(start);
  unsigned long n = size / sizeof(Event);  // whole slots; the rest is not used
  for (unsigned long i = 0; i < n; ++i)
    first[i].time = 0;
  _r = {first, first, first + n, start};
  return 0;
}

long Event_buffer::detach(Vq::Cap<Rm> rm) noexcept {
  if (!_r.attached)
    return 0;
  long r = Rm(rm).detach(_r.attached, 1, nullptr, Vq::Cap<Vq::Task>(VQ_BASE_TASK_CAP), Rm::F::Detach_region);
  if (r >= 0)
    _r = {nullptr, nullptr, nullptr, 0};
  return r;
}

Event_buffer::Event* Event_buffer::next() noexcept {
  Event* e = _r.current;
  // A ring without slots (never attached, detached, or smaller than one slot) has no events.
  if (e == _r.end || load_time(e) == 0)
    return nullptr;
  _r.current = e + 1 == _r.end ? _r.begin : e + 1;
  return e;
}

bool Event_buffer::attach_irq(Vq::Cap<Vq::Irq> irq, Vq::Cap<Vq::Thread> thread) noexcept {
  vq_utcb_t* u = vq_utcb_wrap();
  u->mr[0] = Irq_attach_op;
  u->mr[1] = 0;
  u->mr[2] = VQ_ITEM_MAP;
  u->mr[3] = thread.fpage(VQ_FPAGE_R);
  vq_no_rcv_items(u);
  vq_msgtag_t t = vq_ipc_call(irq.cap(), vq_msgtag(VQ_PROTO_IRQ_SENDER, 2, 1, 0));
  return !vq_msgtag_has_error(t) && vq_msgtag_label(t) == 0 && 
         vq_msgtag_words(t) * 8 + vq_msgtag_items(t) * 16 <= VQ_UTCB_MR_BYTES;
}

bool Event_buffer::wait_irq(Vq::Cap<Vq::Irq> irq) noexcept {
  vq_utcb_t* u = vq_utcb_wrap();
  u->mr[0] = Irq_wait_op;
  vq_no_rcv_items(u);
  vq_msgtag_t t = vq_ipc_call(irq.cap(), vq_msgtag(VQ_PROTO_IRQ, 1, 0, 0));
  return !vq_msgtag_has_error(t) || (u->error & VQ_UTCB_ERROR_MASK) == 0;
}

}  // namespace Orvel
