/*
 * Schedules guest threads on one CPU engine and carries their system calls, faults and messages
 * between them. The loop in run() handles host events and timeouts, picks a ready thread, loads
 * its registers and lets the engine execute one slice. During the slice the engine calls back for
 * system calls and traps; these handlers act on current_, change thread states and halt the engine
 * when the thread must stop. A message goes from the sender's UTCB into a scratch message, where
 * an object answers it or deliver() writes it to the receiver, and page faults and exceptions
 * travel the same way as calls the kernel makes for the thread. Blocked threads come back through
 * wake(), which stores the result in their saved registers, and the first end() settles how the
 * run finishes.
 */
#include "kernel/kernel.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <vq/sys/ipc.h>
#include <vq/sys/msgtag.h>

#include "kernel/fault_protocol.hpp"

namespace Vqsim {

namespace {

bool is_cap_buffer(Word br) { return (br & 0xb) == VQ_RCV_ITEM_CAP; }       // sel | 0x0a (| 0x04)
bool is_mem_buffer(Word br) { return (br & 0xfe) == VQ_RCV_ITEM_MEM; }      // 8 (| 1)

// What the kernel does with the operation bits (a reply first, then a send, then a receive).
char const* op_name(unsigned ops) {
  // The order of the tests is the order in which syscall() looks at the bits. trace_end() compares
  // these strings to decide how a result is recorded, so a name changed here must be changed there
  // too.
  if (ops & VQ_SYSCALL_REPLY)
    return ops & VQ_SYSCALL_RECV ? "reply_wait" : "reply";
  if (ops & VQ_SYSCALL_SEND)
    return ops & VQ_SYSCALL_RECV ? "call" : "send";
  if (ops & VQ_SYSCALL_RECV)
    return ops & VQ_SYSCALL_OPEN_WAIT ? "wait" : "recv";
  return "ipc";  // none of them: the call returns 0 at once
}

char const* access_name(Access a) {
  switch (a) {
  case Access::Read: return "read";
  case Access::Write: return "write";
  case Access::Execute: return "execute";
  }
  return "?";
}

}  // namespace

// The engine is created in the body because it takes the page table and the arena of space_, which
// must exist by then.
Kernel::Kernel(Config const& cfg) : cfg_(cfg), clock_(cfg.clock), space_(cfg.host_arena) {
  cpu_ = std::make_unique<Cpu>(*this, space_.page_table(), space_.arena(), Address_space::address_bits);
}

Kernel::~Kernel() {
  // Break reference cycles between threads and objects holding them.
  for (auto& t : threads_) {
    t->pager.reset();
    t->exception_handler.reset();
  }
}

// The clock is charged for a slice only after it ends, so while a thread runs the instructions
// executed so far are added here. Without that, time would stand still for every system call
// within one slice.
std::uint64_t Kernel::now_us() const {
  return clock_.now_us(current_ && cpu_ ? cpu_->executed_in_slice() : 0);
}

// ---------------------------------------------------------------- threads

Thread_ptr Kernel::create_thread() {
  // threads_ holds a strong reference, which keeps the raw Thread pointers in the ready queues,
  // the timers and the partner fields valid. A killed thread is marked Dead but stays in the list.
  auto t = std::make_shared<Thread>(*this, next_thread_id_++);
  threads_.push_back(t);
  return t;
}

// Queues a thread under its current priority. It does not look for an existing entry, so the
// thread must not be queued already. The front position is for a thread that was interrupted
// before its slice was over and should go on ahead of its equals.
void Kernel::make_ready(Thread& t, bool front) {
  t.state = Thread::State::Ready;
  auto& q = ready_[t.prio];
  if (front)
    q.push_front(&t);
  else
    q.push_back(&t);
}

// Takes the head of the first non-empty queue in the key order of ready_. The thread leaves the
// queue but keeps the state Ready while it runs, which is why other methods test for current_
// before they search a queue for a ready thread.
Thread* Kernel::pick_next() {
  for (auto it = ready_.begin(); it != ready_.end(); ++it) {
    if (!it->second.empty()) {
      Thread* t = it->second.front();
      it->second.pop_front();
      return t;
    }
  }
  return nullptr;
}

// Sets the scheduling parameters and starts the thread if it is still inactive. A blocked thread
// just gets the new values and stays blocked; a dead one is left alone.
void Kernel::run_thread(Thread& t, unsigned prio, std::uint64_t quantum_us) {
  if (t.state == Thread::State::Dead)
    return;
  // The queue is chosen by priority, so the entry has to be removed under the old priority before
  // the new one is stored. The running thread is Ready but in no queue and needs only the new
  // number.
  if (t.state == Thread::State::Ready && &t != current_) {
    auto& q = ready_[t.prio];
    q.erase(std::remove(q.begin(), q.end(), &t), q.end());
    t.prio = prio;
    make_ready(t);
  } else {
    t.prio = prio;
  }
  t.quantum_us = quantum_us;
  if (t.state == Thread::State::Inactive) {
    make_ready(t);
  }
  if (current_ && &t != current_ && t.state == Thread::State::Ready && t.prio > current_->prio) {
    // run() reads preempted_ after the slice and puts the interrupted thread back at the front of
    // its queue, so it does not lose its turn to threads of equal priority.
    preempted_ = true;
    cpu_->halt();
  }
}

// Removes an earlier timer first, so a thread has at most one entry in timers_. With no_deadline
// nothing is inserted, and the thread then waits until something else wakes it.
void Kernel::arm_timer(Thread& t, std::uint64_t deadline) {
  disarm_timer(t);
  t.deadline = deadline;
  if (deadline != no_deadline) {
    t.timer_it = timers_.emplace(deadline, &t);
    t.timer_armed = true;
  }
}

void Kernel::disarm_timer(Thread& t) {
  // timer_it refers to an entry only while timer_armed is set; erasing through it at another time
  // would be undefined behavior. The flag makes a repeated call harmless.
  if (t.timer_armed) {
    timers_.erase(t.timer_it);
    t.timer_armed = false;
  }
  t.deadline = no_deadline;
}

// Puts a thread to sleep for the given reason. Halting the engine does not leave the calling
// method: code after block() still runs, and several callers set the partner there.
void Kernel::block(Thread& t, Thread::Wait w, std::uint64_t deadline) {
  t.state = Thread::State::Blocked;
  t.wait = w;
  t.block_start_us = now_us();
  arm_timer(t, deadline);
  if (&t == current_)
    cpu_->halt();
}

// Clears what a blocked thread was waiting for. The state itself is left to the caller, which goes
// on to Ready in wake() and fault_reply() and to Dead in kill_thread().
void Kernel::unblock(Thread& t) {
  disarm_timer(t);
  if (t.waiting_in) {
    Kobject* o = t.waiting_in;
    // The link is cut before the object is told, so a call back into the kernel from
    // abandon_wait() already finds the thread detached from the object.
    t.waiting_in = nullptr;
    o->abandon_wait(t);
  }
  t.wait = Thread::Wait::None;
  t.partner = nullptr;
}

// Ends a wait and makes the thread ready with result_tag as the result of its system call. A
// thread that is not blocked is left alone, so a second wake for the same wait cannot overwrite
// registers or queue the thread twice.
void Kernel::wake(Thread& t, Word result_tag) {
  if (t.state != Thread::State::Blocked)
    return;
  unblock(t);
  if (t.fault) {
    // A page-fault or exception IPC ended without its reply (canceled, the handler deleted):
    // the thread retries the access or the instruction, its registers untouched.
    t.fault.reset();
    if (t.pending_trace) {
      t.pending_trace->result = Trace_record::Result::Error;
      t.pending_trace->error = unsigned(t.utcb() ? t.utcb()->error & VQ_UTCB_ERROR_MASK : 0);
      trace_.record(std::move(*t.pending_trace));
      t.pending_trace.reset();
    }
  } else {
    // The result goes into the saved registers, and ctx_dirty makes run() load them again even if
    // the engine still holds this thread. Without the flag the thread would go on with its old x0.
    t.ctx.x[0] = result_tag;
    t.ctx_dirty = true;
    trace_end(t, result_tag);
  }
  make_ready(t);
  if (current_ && &t != current_ && t.prio > current_->prio) {
    preempted_ = true;
    cpu_->halt();
  }
}

// An error reaches the guest in two parts: the code is stored in the UTCB, and the returned tag
// carries only the error flag. The caller still has to hand that tag to the thread with finish()
// or wake().
Word Kernel::error_result(Thread& t, unsigned ipc_error) {
  if (t.utcb())
    t.utcb()->error = ipc_error;
  return VQ_MSGTAG_ERROR;
}

void Kernel::wake_error(Thread& t, unsigned ipc_error) { wake(t, error_result(t, ipc_error)); }

// Lets an object park the calling thread. False means that the deadline has already passed, as
// with a zero timeout, and that the thread was not blocked; the object then has to answer at once.
bool Kernel::block_in_object(Thread& t, Kobject& obj, Word recv_timeout) {
  std::uint64_t d = deadline_of(recv_timeout, t.utcb());
  if (d != no_deadline && d <= now_us())
    return false;
  t.waiting_in = &obj;
  block(t, Thread::Wait::Object, d);
  return true;
}

void Kernel::kill_thread(Thread& t) {
  if (t.state == Thread::State::Dead)
    return;
  // A ready thread that is not running sits in a queue, and pick_next() does not check for dead
  // threads, so its entry must be removed here.
  if (t.state == Thread::State::Ready && &t != current_) {
    auto& q = ready_[t.prio];
    q.erase(std::remove(q.begin(), q.end(), &t), q.end());
  }
  unblock(t);
  t.state = Thread::State::Dead;
  t.pending_trace.reset();
  // Whoever waits for this thread learns that its partner is gone.
  for (auto& o : threads_) {
    // After this thread's death a queued sender to it gets the send form of the aborted error, and
    // a thread waiting for its message or reply gets the receive form. Left blocked without a
    // timeout, they would wait forever.
    if (o.get() == &t || o->state != Thread::State::Blocked || o->partner != &t)
      continue;
    wake_error(*o, o->wait == Thread::Wait::Send ? VQ_IPC_SEABORTED : VQ_IPC_REABORTED);
  }
  if (t.utcb())
    t.utcb()->free_marker = 0;  // the UTCB may be handed out again
  // The engine may still hold this thread's registers. Clearing loaded_ makes run() load the next
  // thread in full and keeps the debugger's interrupt stop from picking the dead one.
  if (loaded_ == &t)
    loaded_ = nullptr;
  if (&t == current_)
    cpu_->halt();
}

// Marks an exception for delivery before the thread next runs; a blocked thread gets it once its
// wait is over. Without a usable handler the run ends here if the thread is running or blocked,
// while for a thread in a ready queue run() finds the flag at its next turn and ends the run
// there.
void Kernel::raise_exception(Thread& t) {
  t.exception_pending = true;
  if (handler_thread(t, t.exception_handler.get())) {
    if (&t == current_) {  // taken on the way back to user mode
      preempted_ = true;
      cpu_->halt();
    }
    return;
  }
  if (&t == current_ || t.state == Thread::State::Blocked) {
    Word pc = &t == current_ ? cpu_->pc() : t.ctx.pc;
    end_exception(t, pc, Run_end::Kind::Exception, exit_exception,
                  "exception raised in thread " + t.label() + " at pc " + describe_pc(pc));
  }
}

// ---------------------------------------------------------------- page faults and exceptions

Thread* Kernel::handler_thread(Thread& t, Kobject* h) const {
  // Gives null for a handler that cannot take a message: none set, an object that is no thread,
  // the thread itself, which would be blocked waiting for its own answer, or a dead thread.
  auto* ht = dynamic_cast<Thread*>(h);  // objects of other kinds may speak the thread protocol
  return !ht || ht == &t || ht->state == Thread::State::Dead ? nullptr : ht;
}

namespace {
// Why a handler object cannot take a fault, for the report ("" when it is the platform's).
std::string refusal(Thread const& t, Kobject const* h, char const* what, void const* host_handler) {
  if (!h)
    return std::string(": the thread has no ") + what;
  if (h == host_handler)
    return {};
  if (h == &t)
    return std::string(": the thread is its own ") + what;
  // The thread itself was ruled out above, and handler_thread() accepts any other living thread,
  // so a thread that gets here has to be a dead one.
  if (auto const* ht = dynamic_cast<Thread const*>(h))
    return std::string(": its ") + what + " " + ht->label() + " is deleted";
  return std::string(": its ") + what + " is a " + std::string(h->kind()) + " object, not a thread";
}
}  // namespace

void Kernel::page_fault(Thread& t, Word va, Access access, Word pc, std::string report) {
  // The message carries address, access and pc, so nwords is 3 and the fourth word is not sent.
  // The report travels along unsent as well: fault_reply() needs it if the pager answers without
  // resolving the fault.
  if (Thread* h = handler_thread(t, t.pager.get())) {
    Thread::Fault_ipc m;
    m.kind = Thread::Fault_ipc::Kind::Page_fault;
    m.label = Fault_protocol::page_fault_label;
    m.words = {va, Word(access), pc, 0};
    m.nwords = 3;
    m.addr = va;
    m.access = access;
    m.report = std::move(report);
    send_fault(t, *h, std::move(m));
    return;
  }
  report += refusal(t, t.pager.get(), "pager", space_.resolver_owner());
  end_fault(&t, pc, Run_end{Run_end::Kind::Page_fault, exit_page_fault, std::move(report)});
}

void Kernel::end_exception(Thread& t, Word pc, Run_end::Kind kind, int status, std::string report) {
  // The platform's exception handler (the region manager) ends the run, as does none.
  report += refusal(t, t.exception_handler.get(), "exception handler", space_.resolver_owner());
  end_fault(&t, pc, Run_end{kind, status, std::move(report)});
}

void Kernel::end_fault(Thread* t, Word pc, Run_end e) {
  e.thread = t ? t->id() : 0;
  e.pc = pc;
  end(std::move(e));
}

// Sends an exception to the thread's handler and returns true, or returns false with nothing
// changed when no handler can take it. The caller then has to end the run itself.
bool Kernel::exception(Thread& t, unsigned kind, Word pc, Word sp, Word detail) {
  Thread* h = handler_thread(t, t.exception_handler.get());
  if (!h)
    return false;
  Thread::Fault_ipc m;
  m.kind = Thread::Fault_ipc::Kind::Exception;
  m.label = Fault_protocol::exception_label;
  m.words = {kind, pc, sp, detail};
  m.nwords = 4;
  m.report = "exception in thread " + t.label() + " at pc " + describe_pc(pc);
  send_fault(t, *h, std::move(m));
  return true;
}

// A call from `t` to `h` with the kernel's message, timeouts never.
void Kernel::send_fault(Thread& t, Thread& h, Thread::Fault_ipc m) {
  // A set fault marks the thread as being in a kernel-made call. transfer() then takes the message
  // from here and not from the UTCB, and wake() leaves the registers alone.
  t.fault = std::move(m);
  ++t.ipcs;
  ++total_ipcs_;
  if (trace_.enabled()) {
    auto r = std::make_unique<Trace_record>();
    r->time_us = now_us();
    r->thread = t.id();
    r->op = t.fault->kind == Thread::Fault_ipc::Kind::Page_fault ? "page_fault" : "exception";
    r->dest_kind = "thread";
    r->label = t.fault->label;
    r->words.assign(t.fault->words.begin(), t.fault->words.begin() + t.fault->nwords);
    t.pending_trace = std::move(r);
  }
  bool ready = h.state == Thread::State::Blocked &&
               (h.wait == Thread::Wait::Open_receive ||
                (h.wait == Thread::Wait::Closed_receive && h.partner == &t));
  if (ready) {
    unsigned e = 0;
    // The tag passed is empty because transfer() does not look at it for a thread with a fault. If
    // the handler cannot take the message, it gets the error in its receive form and the run ends.
    if (!transfer(t, h, vq_msgtag_t{}, e)) {
      wake_error(h, e | 1);
      t.fault.reset();
      t.pending_trace.reset();
      end(Run_end{Run_end::Kind::Page_fault, exit_page_fault, "cannot deliver a fault message"});
      return;
    }
    h.reply_to = std::static_pointer_cast<Thread>(t.shared_from_this());
    wake(h, Word(xfer_.tag().raw));
    block(t, Thread::Wait::Reply, no_deadline);
    t.partner = &h;
    return;
  }
  // The handler is busy, so the thread queues as a sender. Recording a call makes
  // sender_delivered() move it on to waiting for the reply once the message is taken; as a plain
  // send it would be woken and fault again.
  t.pending_ops = VQ_SYSCALL_CALL;
  t.pending_recv_timeout = 0;
  t.send_seq = ++send_seq_;
  block(t, Thread::Wait::Send, no_deadline);
  t.partner = &h;
}

// The handler's reply to a page-fault or exception message of `t`.
bool Kernel::fault_reply(Thread& h, Thread& t, vq_msgtag_t tag, unsigned& error) {
  // The handler's answer is read into the scratch message but never delivered to the faulting
  // thread, whose UTCB and registers must look as if the fault had not happened.
  if (!load_message(h, tag, xfer_, error))
    return false;
  Thread::Fault_ipc m = std::move(*t.fault);
  t.fault.reset();
  std::unique_ptr<Trace_record> rec = std::move(t.pending_trace);
  if (rec) {
    rec->result = Trace_record::Result::Reply;
    rec->reply_label = xfer_.label;
    rec->reply_flags = xfer_.flags;
    rec->reply_words.assign(xfer_.mr.begin(), xfer_.mr.begin() + xfer_.words);
    for (unsigned i = 0; i < xfer_.items; ++i)
      rec->reply_items.push_back({xfer_.item[i].raw[0], xfer_.item[i].raw[1]});
    std::uint64_t now = now_us();
    rec->duration_us = now > rec->time_us ? now - rec->time_us : 0;
    trace_.record(std::move(*rec));
  }
  bool pf = m.kind == Thread::Fault_ipc::Kind::Page_fault;
  char const* role = pf ? "pager" : "exception handler";
  auto fail = [&](std::string why) {  // the thread stays blocked: the run ends
    end_fault(&t, pf ? m.words[2] : m.words[1],
              Run_end{pf ? Run_end::Kind::Page_fault : Run_end::Kind::Exception, pf ? exit_page_fault : exit_exception,
                      m.report + ": its " + role + " " + h.label() + " " + why});
    return true;
  };
  // A negative label is a refusal. The run ends and names the handler, but fail() still returns
  // true because the reply itself was accepted.
  if (xfer_.label < 0)
    return fail("answered " + std::to_string(xfer_.label));
  if (pf) {
    // The receive window is the whole address space; each block lands around the fault.
    for (unsigned i = 0; i < xfer_.items; ++i) {
      Msg_item const& it = xfer_.item[i];
      if (it.kind != Msg_item::Kind::Memory)
        continue;
      // The block is placed at the multiple of its own size that contains the faulting address.
      // With order 16 and a fault at 0x12345, block is 0x10000 and dst becomes 0x10000.
      Word block = Word{1} << it.mem.order;
      Word dst = m.addr & ~(block - 1);
      if (space_.map(dst, it.mem.backing, it.mem.offset, block / page_size, it.mem.rights))
        cpu_->invalidate(dst, block);
    }
    // Checks the result and not the number of items: the page must now be mapped for the kind of
    // access that failed. A reply without items is accepted if the page was mapped by other means,
    // while a read-only page in answer to a write ends the run, as the retry would fault again.
    if (!space_.mapped_page(m.addr & ~Word{page_size - 1}, m.access))
      return fail("replied without mapping it");
  } else {
    // An exception reply may move the thread: word 0 is the new pc and word 1 the new sp. A value
    // of all ones, or a word left out, keeps the old one.
    if (xfer_.words >= 1 && xfer_.mr[0] != ~Word{0})
      t.ctx.pc = xfer_.mr[0];
    if (xfer_.words >= 2 && xfer_.mr[1] != ~Word{0})
      t.ctx.sp = xfer_.mr[1];
    t.ctx_dirty = true;
  }
  // This does not go through wake(), which would store a result tag in x0 now that the fault is
  // cleared. The thread retries its access or continues at its pc and must find its registers as
  // they were.
  unblock(t);
  make_ready(t);
  if (current_ && &t != current_ && t.prio > current_->prio) {
    preempted_ = true;
    cpu_->halt();
  }
  return true;
}

// Ends the wait of a blocked thread with the canceled error of its phase. Sleeping and waiting in
// an object count as the receive phase; a thread that is not blocked notices nothing.
void Kernel::cancel_ipc(Thread& t) {
  if (t.state != Thread::State::Blocked)
    return;
  bool sending = t.wait == Thread::Wait::Send;
  wake_error(t, sending ? VQ_IPC_SECANCELED : VQ_IPC_RECANCELED);
}

// ---------------------------------------------------------------- kernel-user memory

bool Kernel::add_kumem(Word va, unsigned order) {
  // Orders 12 to 30 are areas of 4 KiB to 1 GiB, and the address must be a multiple of the size.
  // For order 13 the mask is 0x1fff, so 0x2000 is accepted and 0x1000 refused.
  if (order < 12 || order > 30 || (va & ((Word{1} << order) - 1)) || va >= Address_space::limit)
    return false;
  Word size = Word{1} << order;
  for (auto& [start, b] : kumem_)
    if (va < start + b->size() && start < va + size)
      return false;
  for (Word p = va; p < va + size; p += page_size)
    if (space_.lookup(p))
      return false;
  auto b = Backing::create(size);
  if (!b || !space_.map(va, b, 0, size / page_size, VQ_FPAGE_R | VQ_FPAGE_W))
    return false;
  // Recorded only after the mapping succeeded, so utcb_at() cannot hand out memory that the guest
  // does not see.
  kumem_.emplace_back(va, b);
  return true;
}

// Translates a guest address to a host pointer into the backing memory, through which the kernel
// and the guest share the UTCB. Gives null unless the address is aligned to the UTCB size and the
// whole UTCB lies within one area.
vq_utcb_t* Kernel::utcb_at(Word va) {
  if (va & (VQ_UTCB_SIZE - 1))
    return nullptr;
  for (auto& [start, b] : kumem_)
    if (va >= start && va + VQ_UTCB_SIZE <= start + b->size())
      return reinterpret_cast<vq_utcb_t*>(b->data() + (va - start));
  return nullptr;
}

// ---------------------------------------------------------------- timeouts and events

std::uint64_t Kernel::deadline_of(Word to, vq_utcb_t const* utcb) const {
  // Turns a 16-bit timeout into an absolute time in microseconds. A zero timeout yields the
  // present time, which callers recognise by comparing the deadline with now_us() and then fail
  // without blocking.
  to &= 0xffff;
  if (to == VQ_TIMEOUT_NEVER)
    return no_deadline;
  std::uint64_t now = now_us();
  if (to == VQ_TIMEOUT_ZERO)
    return now;
  if (to & VQ_TIMEOUT_ABS_BIT) {
    // An absolute timeout names a buffer register of the UTCB that holds the deadline. Without a
    // UTCB, or with an index past the last register, it counts as already expired.
    unsigned i = to & 0x3f;
    if (!utcb || i >= VQ_UTCB_BR_COUNT)
      return now;
    return utcb->br[i];
  }
  // A relative timeout is the mantissa shifted left by the exponent: mantissa 5 with exponent 3
  // means 40 microseconds from now.
  unsigned e = (to >> VQ_TIMEOUT_REL_EXP_SHIFT) & VQ_TIMEOUT_REL_EXP_MASK;
  std::uint64_t m = to & VQ_TIMEOUT_REL_MANT_MASK;
  return now + (m << e);
}

void Kernel::post(std::function<void()> fn) {
  {
    // The lock lets other host threads hand work to the run. The functions are called later by
    // run_events() on the run's own thread, so they may change kernel state without a lock.
    std::lock_guard<std::mutex> g(event_mutex_);
    posted_.push_back(std::move(fn));
  }
  event_cv_.notify_all();
}

// The time is absolute on the kernel's clock. Unlike posted_, timed_ has no lock, so this must be
// called on the thread that executes run().
void Kernel::at(std::uint64_t us, std::function<void()> fn) { timed_.emplace(us, std::move(fn)); }

// While a source is registered, an idle kernel waits for posted events and does not report a
// deadlock. Each call needs a matching remove_event_source(), or a run whose threads are all
// blocked can wait forever.
void Kernel::add_event_source() {
  std::lock_guard<std::mutex> g(event_mutex_);
  ++event_sources_;
}

void Kernel::remove_event_source() {
  {
    std::lock_guard<std::mutex> g(event_mutex_);
    --event_sources_;
  }
  // An idle run may be waiting for events that no longer can come. Once it wakes and finds no
  // source left, it can report the deadlock.
  event_cv_.notify_all();
}

void Kernel::run_events() {
  std::vector<std::function<void()>> todo;
  {
    std::lock_guard<std::mutex> g(event_mutex_);
    // The list is taken out under the lock and run without it, because a function may call post()
    // itself, which takes the same mutex. What it posts runs in the next round.
    todo.swap(posted_);
  }
  for (auto& f : todo)
    f();
  std::uint64_t now = now_us();
  while (!timed_.empty() && timed_.begin()->first <= now) {
    // The function is moved out and its entry erased before the call, since it may add to timed_
    // itself.
    auto f = std::move(timed_.begin()->second);
    timed_.erase(timed_.begin());
    f();
  }
}

void Kernel::expire_timeouts() {
  std::uint64_t now = now_us();
  // The loop gets to its end because wake_error() disarms the timer and so erases the first entry.
  // This relies on armed timers belonging to blocked threads: wake() ignores others, and the same
  // entry would come up again and again.
  while (!timers_.empty() && timers_.begin()->first <= now) {
    Thread& t = *timers_.begin()->second;
    wake_error(t, t.wait == Thread::Wait::Send ? VQ_IPC_SNDTIMEOUT : VQ_IPC_RCVTIMEOUT);
  }
}

// Gives the earliest moment at which something has to happen, so that a slice in virtual time
// stops there. A time limit of 0 means no limit.
std::uint64_t Kernel::next_deadline() const {
  std::uint64_t d = timers_.empty() ? no_deadline : timers_.begin()->first;
  if (!timed_.empty())
    d = std::min(d, timed_.begin()->first);
  if (cfg_.time_limit_us)
    d = std::min(d, cfg_.time_limit_us);
  return d;
}

// Waits until something can change and returns false for a deadlock: nothing posted, no deadline
// and no event source. The time limit is applied after that test, so a limit alone does not hide a
// deadlock. True promises no event; the caller just goes round its loop again.
bool Kernel::wait_for_events(std::uint64_t until) {
  std::unique_lock<std::mutex> g(event_mutex_);
  if (!posted_.empty())
    return true;
  if (until == no_deadline && event_sources_ == 0)
    return false;
  if (cfg_.time_limit_us)
    until = std::min(until, cfg_.time_limit_us);
  if (clock_.mode() == Clock_mode::Virtual) {
    // Virtual time does not wait for the host: with every thread idle, the clock jumps straight to
    // the next deadline. Without a deadline, only an event from outside can help, and the run does
    // wait.
    if (until != no_deadline) {
      g.unlock();
      clock_.advance_to(until);
      return true;
    }
    event_cv_.wait(g, [&] { return !posted_.empty() || event_sources_ == 0; });
    return true;
  }
  if (until == no_deadline) {
    event_cv_.wait(g, [&] { return !posted_.empty() || event_sources_ == 0; });
  } else {
    std::uint64_t now = clock_.now_us();
    if (until > now)
      event_cv_.wait_for(g, std::chrono::microseconds(until - now), [&] { return !posted_.empty(); });
  }
  return true;
}

// ---------------------------------------------------------------- the run

void Kernel::end(Run_end e) {
  // The first reason wins. Later calls, perhaps made while the same slice winds down, only halt
  // the engine, so the report names the original cause.
  if (end_.kind == Run_end::Kind::None) {
    end_ = std::move(e);
    if (!end_.thread && current_)
      end_.thread = current_->id();
  }
  if (current_)
    cpu_->halt();
}

// Goes through post() so that it may come from another host thread; end_ itself is then changed on
// the run's thread, at the start of a round.
void Kernel::interrupt() {
  post([this] { end(Run_end{Run_end::Kind::Interrupted, exit_interrupted, "interrupted"}); });
}

std::string Kernel::describe_pc(Word pc) const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%#" PRIx64, pc);
  std::string s = buf;
  if (symbolizer_) {
    std::string sym = symbolizer_(pc);
    if (!sym.empty())
      s += " <" + sym + ">";
  }
  return s;
}

void Kernel::interrupt_for_debugger() {
  post([this] { debug_interrupt_ = true; });
}

// Holds the run for the debugger; time stands still meanwhile.
void Kernel::debug_stop(Debug_stop::Why why, Thread* t) {
  Debug_stop s;
  s.why = why;
  s.thread = t;
  s.end = why == Debug_stop::Why::Fault ? &end_ : nullptr;
  clock_.pause();
  Debug_resume r = monitor_->stopped(s);
  clock_.resume();
  // A stop for any reason drops a pending step. The debugger has to ask for the next one, and for
  // a thread that is dead or unknown the run simply continues.
  step_thread_ = 0;
  step_waiting_ = false;
  switch (r.how) {
  case Debug_resume::How::Continue:
    break;
  case Debug_resume::How::Step:
    for (auto const& th : threads_)
      if (th->id() == r.thread && th->state != Thread::State::Dead)
        step_thread_ = r.thread;
    break;
  case Debug_resume::How::Detach:
    cpu_->clear_breakpoints();
    // From here on the run goes without a debugger, so run() must test monitor_ again after a stop
    // before it uses it.
    monitor_ = nullptr;
    break;
  case Debug_resume::How::Kill:
    end(Run_end{Run_end::Kind::Killed, exit_debugger_kill, "killed by the debugger"});
    break;
  }
}

// The next thread to run while a single step is pending: the stepped thread whenever it is
// ready (`step_done` when its step already ran and only waited for its call to finish).
Thread* Kernel::pick_for_debugger(bool& step_done) {
  step_done = false;
  if (step_thread_)
    for (auto const& th : threads_) {
      if (th->id() != step_thread_ || th->state != Thread::State::Ready)
        continue;
      // The thread is taken out of its queue here, as pick_next() would do. While it is blocked,
      // the other threads are scheduled as usual, since one of them may have to answer its call.
      auto& q = ready_[th->prio];
      q.erase(std::remove(q.begin(), q.end(), th.get()), q.end());
      step_done = step_waiting_;
      return th.get();
    }
  return pick_next();
}

// Each round handles events and timeouts before it picks a thread, so that threads woken by them
// compete in the same round. Conditions that end the run or stop for the debugger are tested in
// between, before any instruction is executed.
Run_end Kernel::run() {
  if (monitor_ && !ended())
    debug_stop(Debug_stop::Why::Start, threads_.empty() ? nullptr : threads_.front().get());
  while (!ended()) {
    run_events();
    expire_timeouts();
    if (cfg_.time_limit_us && now_us() >= cfg_.time_limit_us) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "time limit of %.3f s reached", double(cfg_.time_limit_us) / 1e6);
      end(Run_end{Run_end::Kind::Time_limit, exit_time_limit, buf});
      break;
    }
    if (ended())
      break;
    if (monitor_ && debug_interrupt_) {
      debug_interrupt_ = false;
      // The engine still holds the registers of the thread that ran last, so that is the one
      // shown; failing that, the first thread alive.
      Thread* at = loaded_;
      for (auto it = threads_.begin(); !at && it != threads_.end(); ++it)
        if ((*it)->state != Thread::State::Dead)
          at = it->get();
      debug_stop(Debug_stop::Why::Interrupt, at);
      continue;
    }
    bool step_done = false;
    Thread* t = monitor_ ? pick_for_debugger(step_done) : pick_next();
    // The step was executed in an earlier round and only its system call was open. The thread
    // returns to the front of its queue and stops without executing a further instruction.
    if (step_done) {
      make_ready(*t, true);
      debug_stop(Debug_stop::Why::Step, t);
      continue;
    }
    if (!t) {
      // Computed without the time limit on purpose: with next_deadline() a configured limit would
      // look like an event to wait for, and a deadlock would be reported as a time limit.
      std::uint64_t until = timers_.empty() ? no_deadline : timers_.begin()->first;
      if (!timed_.empty())
        until = std::min(until, timed_.begin()->first);
      if (!wait_for_events(until)) {
        std::string r = "deadlock: every thread is blocked without timeout";
        for (auto& th : threads_)
          if (th->state == Thread::State::Blocked)
            r += "; " + th->label() + " at pc " + describe_pc(th->ctx.pc);
        end(Run_end{Run_end::Kind::Deadlock, exit_deadlock, r});
      }
      continue;
    }
    // Handled before the registers are loaded, so the saved context is what the handler sees.
    // Sending the exception blocks the thread, and the round starts again with another one.
    if (t->exception_pending) {
      t->exception_pending = false;
      if (exception(*t, Fault_protocol::exc_raised, t->ctx.pc, t->ctx.sp, 0))
        continue;
      end_exception(*t, t->ctx.pc, Run_end::Kind::Exception, exit_exception,
                    "exception raised in thread " + t->label() + " at pc " + describe_pc(t->ctx.pc));
      break;
    }
    // A thread that the profiler alone stopped goes on where it was (its exclusive monitor
    // included: a load-exclusive and its store may fall into different pieces).
    bool resume = profile_cut_ == t && loaded_ == t && !t->ctx_dirty;
    profile_cut_ = nullptr;
    // Loading is skipped when the engine still holds this thread's registers and nobody changed
    // the saved copy. Anything that writes to ctx from outside must therefore set ctx_dirty.
    if (loaded_ != t || t->ctx_dirty) {
      cpu_->load(t->ctx);
      if (loaded_ != t)
        ++switches_;
      loaded_ = t;
      t->ctx_dirty = false;
    }
    t->started = true;
    std::uint64_t budget = cfg_.slice_instructions;
    bool profile_piece = cfg_.profile_interval && cfg_.profile_interval < budget;
    if (profile_piece)
      budget = cfg_.profile_interval;
    if (clock_.mode() == Clock_mode::Virtual) {
      // In virtual time instructions are the clock, so a slice must not run past the next
      // deadline. With a budget of 10000 and 2500 instructions left, 2500 are run; with 0 left it
      // is still 1, so that the thread makes progress.
      std::uint64_t d = next_deadline();
      if (d != no_deadline)
        budget = std::max<std::uint64_t>(1, std::min(budget, clock_.instructions_until(d)));
    }
    current_ = t;
    bool single = monitor_ && step_thread_ == t->id();
    std::uint64_t n = single ? cpu_->step() : cpu_->run(budget, resume);
    // Cleared before the clock is charged: now_us() adds the running slice while current_ is set
    // and would otherwise count it twice.
    current_ = nullptr;
    clock_.account(n + cpu_->waited_in_slice());  // waiting costs time, not instructions
    t->instructions += n;
    total_instructions_ += n;
    if (cfg_.profile_interval && t->state == Thread::State::Ready)
      ++profile_[cpu_->pc()];
    // Remembers the thread only if the profiling interval alone ended the piece: the budget was
    // used up and the thread neither blocked nor gave way to another. In every other case the next
    // run starts without the resume flag.
    if (profile_piece && budget == cfg_.profile_interval && n >= budget && t->state == Thread::State::Ready &&
        !preempted_)
      profile_cut_ = t;
    // A dead thread's registers are not saved. For the others the saved copy must be current
    // before anyone else looks at it: receivers read a sender's tag from it, and replies write
    // into it.
    if (t->state != Thread::State::Dead) {
      cpu_->save(t->ctx);
    } else if (loaded_ == t) {
      loaded_ = nullptr;
    }
    bool at_breakpoint = breakpoint_hit_;
    breakpoint_hit_ = false;
    // A thread that used up its slice goes to the back, so equal priorities take turns. After a
    // preemption, a breakpoint or a single step it goes to the front. A blocked thread is not
    // queued here, since wake() does that.
    if (t->state == Thread::State::Ready)
      make_ready(*t, preempted_ || at_breakpoint || single);
    preempted_ = false;
    if (!monitor_ || ended())
      continue;
    if (at_breakpoint)
      debug_stop(Debug_stop::Why::Breakpoint, t);
    else if (single && t->state == Thread::State::Ready)
      debug_stop(Debug_stop::Why::Step, t);
    else if (single)
      step_waiting_ = true;  // in a call: the step ends when the call has finished
  }
  if (monitor_) {
    // The debugger gets a last look at the state unless the guest exited or the debugger itself
    // ended the run. The thread may be null if the end is not tied to one.
    if (end_.kind != Run_end::Kind::Exit && end_.kind != Run_end::Kind::Killed) {
      Thread* at = nullptr;
      for (auto const& th : threads_)
        if (th->id() == end_.thread)
          at = th.get();
      debug_stop(Debug_stop::Why::Fault, at);
    }
    // The last stop may have detached the debugger.
    if (monitor_)
      monitor_->ended(end_);
  }
  return end_;
}

// ---------------------------------------------------------------- CPU traps

// A running thread's accesses are resolved by the platform's pager (the region manager)
// only if that is the thread's pager; any other pager gets the fault as a message.
std::uint8_t* Kernel::host_page(std::uint64_t page_va, Access access) {
  if (current_ && current_->pager.get() != space_.resolver_owner())
    return space_.mapped_page(page_va, access);
  return space_.host_page(page_va, access);
}

void Kernel::memory_fault(std::uint64_t va, Access access, std::uint64_t pc) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "page fault: %s at %#" PRIx64 " in thread ", access_name(access), va);
  std::string r = buf;
  r += current_ ? current_->label() : std::string("?");
  r += ", pc " + describe_pc(pc);
  cpu_->halt();
  if (current_)
    page_fault(*current_, va, access, pc, std::move(r));
  else
    end(Run_end{Run_end::Kind::Page_fault, exit_page_fault, r});
}

void Kernel::trap(Cpu_trap kind, std::uint64_t pc) {
  std::string who = current_ ? current_->label() : std::string("?");
  std::uint32_t insn = 0;
  // The instruction word is fetched for the report and for the handler's message. If it cannot be
  // read, the report leaves it out and the handler gets 0.
  bool have = space_.read(pc, &insn, 4);
  char buf[64];
  std::snprintf(buf, sizeof buf, have ? " (instruction %08x)" : "", insn);
  // The engine hands on what it cannot translate; the permanently undefined encodings
  // (udf, 0x0000xxxx) among them are undefined instructions of the architecture.
  if (kind == Cpu_trap::Unsupported && have && (insn >> 16) == 0)
    kind = Cpu_trap::Undefined_instruction;
  cpu_->halt();
  Thread* t = current_;
  if (t && kind != Cpu_trap::Unsupported)
    cpu_->set_pc(pc);  // the thread resumes (if at all) at the trapping instruction
  switch (kind) {
  // With a debugger attached the guest's handler is not involved: the flag makes run() stop after
  // the slice. Without one, the trap is treated like a breakpoint of the guest.
  case Cpu_trap::Debugger_breakpoint:
    if (monitor_ && t) {
      breakpoint_hit_ = true;
      break;
    }
    [[fallthrough]];
  case Cpu_trap::Breakpoint:
    if (t && exception(*t, Fault_protocol::exc_breakpoint, pc, cpu_->sp(), have ? insn : 0))
      break;
    if (t)
      end_exception(*t, pc, Run_end::Kind::Exception, exit_exception,
                    "exception: breakpoint in thread " + who + " at pc " + describe_pc(pc) + buf);
    else
      end(Run_end{Run_end::Kind::Exception, exit_exception, "exception: breakpoint at pc " + describe_pc(pc)});
    break;
  case Cpu_trap::No_execute: {
    std::string r = "page fault: execute at " + describe_pc(pc) + " in thread " + who;
    if (t)
      page_fault(*t, pc, Access::Execute, pc, std::move(r));
    else
      end(Run_end{Run_end::Kind::Page_fault, exit_page_fault, std::move(r)});
    break;
  }
  // The guest's handler gets the first chance, and only if there is none does the run end. An
  // instruction the engine does not support ends the run in any case, because the guest did
  // nothing wrong that it could handle.
  case Cpu_trap::Undefined_instruction:
    if (t && exception(*t, Fault_protocol::exc_undefined_instruction, pc, cpu_->sp(), have ? insn : 0))
      break;
    [[fallthrough]];
  case Cpu_trap::Unsupported:
    end_fault(t, pc,
              Run_end{Run_end::Kind::Undefined_instruction, exit_undefined_instruction,
                      "undefined instruction in thread " + who + " at pc " + describe_pc(pc) + buf});
    break;
  }
}

void Kernel::instruction_cache_invalidated(std::uint64_t va, std::uint64_t size) {
  // A size of all ones stands for the whole address space and not for a length.
  if (size == ~std::uint64_t{0})
    cpu_->invalidate_all();
  else
    cpu_->invalidate(va, size);
}

// ---------------------------------------------------------------- IPC

void Kernel::finish(Thread& t, Word result) {
  // The running thread's registers are in the engine, and run() copies them over ctx after the
  // slice, so a result written to ctx would be lost. For any other thread the saved copy is the
  // one that counts.
  if (&t == current_)
    cpu_->set_reg(0, result);
  else {
    t.ctx.x[0] = result;
    t.ctx_dirty = true;
  }
  trace_end(t, result);
}

void Kernel::finish_error(Thread& t, unsigned ipc_error) { finish(t, error_result(t, ipc_error)); }

void Kernel::supervisor_call(std::uint32_t imm) {
  Thread* t = current_;
  if (!t)
    return;
  // Only svc #0 is a system call; other immediates are reported as undefined instructions. The pc
  // is already past the svc, so 4 is subtracted to name the instruction itself.
  if (imm != 0) {
    trap(Cpu_trap::Undefined_instruction, cpu_->pc() - 4);
    return;
  }
  syscall(*t);
}

void Kernel::syscall(Thread& t) {
  if (syscall_observer_)
    syscall_observer_(t, *cpu_);
  // Register 0 holds the tag, register 2 the destination with the operation in its low bits, and
  // register 3 the send timeout in bits 16 to 31 above the receive timeout in the low 16.
  vq_msgtag_t tag{static_cast<vq_mword_t>(cpu_->reg(0))};
  Word dest = cpu_->reg(2);
  Word timeouts = cpu_->reg(3);
  unsigned ops = dest & VQ_SYSCALL_OP_MASK;
  Word sel = dest & ~Word{VQ_CAP_OPMASK};
  Word rcv_to = timeouts & 0xffff;
  ++t.ipcs;
  ++total_ipcs_;
  // Must come before the ABI check, which adds its finding to the pending record.
  if (trace_.enabled())
    trace_begin(t, tag, sel, ops, timeouts);
  Word second = cpu_->reg(1);
  Word bdr = (ops & VQ_SYSCALL_RECV) && t.utcb() ? t.utcb()->bdr : 0;  // read for a receive only
  if ((second | (dest & abi_reserved_dest_bits) | bdr) != 0) [[unlikely]]
    abi_violation(t, second, dest, bdr);

  if (ops & VQ_SYSCALL_REPLY) {
    unsigned e = 0;
    // A failed reply ends the call, and the receive that was to follow is not started.
    if (!reply(t, tag, e)) {
      finish_error(t, e);
      return;
    }
    if (!(ops & VQ_SYSCALL_RECV)) {
      finish(t, 0);
      return;
    }
    // After a reply the receive accepts any sender, whether or not the open-wait bit was given.
    receive(t, ops | VQ_SYSCALL_OPEN_WAIT, sel, rcv_to);
    return;
  }

  if (ops & VQ_SYSCALL_SEND) {
    long label = vq_msgtag_label(tag);
    unsigned cap_rights = cap_rights_all;
    Kobject* obj = caps_.lookup(sel, &cap_rights);
    if (!obj && (sel & VQ_CAP_INVALID_BIT) && label == VQ_PROTO_THREAD)
      obj = &t;  // thread operations on the invalid selector act on the caller
    if (!obj) {
      finish_error(t, VQ_IPC_ENOT_EXISTENT);
      return;
    }
    // Messages to a thread are passed to the thread itself, except for the thread and meta
    // protocols: those are operations on the thread object and are answered by the kernel below.
    if (obj->protocol() == VQ_PROTO_THREAD && label != VQ_PROTO_THREAD && label != VQ_PROTO_META) {
      ipc_to_thread(t, static_cast<Thread&>(*obj), tag, ops, timeouts);
      return;
    }
    // If the object blocked the caller, the result is written later by wake(), and writing one
    // here would spoil the registers. If the run has ended there will be no result, so the trace
    // record is closed here.
    bool blocked = false;
    Word r = ipc_to_object(t, *obj, cap_rights, tag, ops, timeouts, blocked);
    if (!blocked && !ended())
      finish(t, r);
    else if (ended() && t.pending_trace) {
      t.pending_trace->result = Trace_record::Result::Ended;
      trace_.record(std::move(*t.pending_trace));
      t.pending_trace.reset();
    }
    return;
  }

  if (ops & VQ_SYSCALL_RECV) {
    receive(t, ops, sel, rcv_to);
    return;
  }
  finish(t, 0);
}

void Kernel::abi_violation(Thread& t, Word second, Word dest, Word bdr) {
  // Counts and describes a call that leaves reserved arguments nonzero. The call goes on as usual
  // afterwards.
  ++abi_violations_;
  char buf[96];
  std::string what;
  if (second) {
    std::snprintf(buf, sizeof buf, "second argument %#" PRIx64 ", not 0", second);
    what = buf;
  }
  if (Word bits = dest & abi_reserved_dest_bits) {
    std::snprintf(buf, sizeof buf, "reserved destination bits %#" PRIx64 " set", bits);
    what += what.empty() ? "" : "; ";
    what += buf;
  }
  if (bdr) {
    std::snprintf(buf, sizeof buf, "buffer descriptor %#" PRIx64 ", not 0", bdr);
    what += what.empty() ? "" : "; ";
    what += buf;
  }
  if (t.pending_trace)
    t.pending_trace->abi = what;
  // Only the first notes are kept and passed to the sink, so a guest that repeats the mistake does
  // not flood the report. The counter and the trace still cover every case.
  if (abi_notes_.size() >= abi_notes_kept)
    return;
  unsigned ops = unsigned(dest & VQ_SYSCALL_OP_MASK);
  bool sleep = ops == VQ_SYSCALL_RECV && (dest & VQ_CAP_INVALID_BIT);
  std::snprintf(buf, sizeof buf, " %s %#" PRIx64 " at pc ", sleep ? "sleep" : op_name(ops), dest & ~Word{VQ_CAP_OPMASK});
  // The svc is the system-call entry's; the link register names its caller.
  std::string note =
      t.label() + buf + describe_pc(cpu_->pc() - 4) + ", called from " + describe_pc(cpu_->reg(30) - 4) + ": " + what;
  abi_notes_.push_back(note);
  if (abi_sink_)
    abi_sink_(note);
}

bool Kernel::load_message(Thread& s, vq_msgtag_t tag, Message& m, unsigned& error) {
  unsigned w = vq_msgtag_words(tag), n = vq_msgtag_items(tag);
  // Words and items share the message registers, and an item takes two. With 3 words and 2 items
  // the words are mr[0] to mr[2] and the items mr[3] to mr[6], so 3 + 2 * 2 = 7 registers must
  // fit.
  if (w + 2 * n > max_words) {
    error = VQ_IPC_SEMSGCUT;
    return false;
  }
  m.clear();
  m.label = vq_msgtag_label(tag);
  // The error flag is the kernel's own sign for a failed call, so it is removed from what a sender
  // supplies; a receiver would otherwise take the message for an error.
  m.flags = vq_msgtag_flags(tag) & ~unsigned(VQ_MSGTAG_ERROR);
  m.words = w;
  vq_utcb_t* u = s.utcb();
  std::memcpy(m.mr.data(), u->mr, w * sizeof(Word));
  for (unsigned i = 0; i < n; ++i) {
    Word w0 = u->mr[w + 2 * i], w1 = u->mr[w + 2 * i + 1];
    Msg_item& it = m.item[i];
    it.raw[0] = w0;
    it.raw[1] = w1;
    it.map_flags = unsigned(w0 & VQ_ITEM_MAP_FLAGS_MASK);
    if (!(w0 & VQ_ITEM_MAP)) {
      it.kind = Msg_item::Kind::Raw;
      continue;
    }
    if (vq_fpage_type(w1) == VQ_FPAGE_TYPE_OBJECT) {
      unsigned cap_rights = 0;
      Word sel = w1 & ~Word{0xfff};
      it.kind = Msg_item::Kind::Object;
      // An empty selector is no error: the item travels as a null object without rights. Otherwise
      // the rights are those asked for, cut down to what the sender's capability has.
      it.object = caps_.lookup(sel, &cap_rights) ? caps_.get(sel) : nullptr;
      it.rights = vq_fpage_rights(w1) & (it.object ? cap_rights : 0);
      it.sender_selector = sel;
      it.from_guest = true;
    } else if (vq_fpage_type(w1) == VQ_FPAGE_TYPE_MEMORY) {
      unsigned order = vq_fpage_order(w1);
      Word base = vq_fpage_addr(w1);
      if (order < 12 || order > 30) {
        error = VQ_IPC_SEMAPFAILED;
        return false;
      }
      auto const* p = space_.lookup(base);
      if (!p) {
        error = VQ_IPC_SEMAPFAILED;
        return false;
      }
      // The block must lie contiguously in one backing store.
      Word off = Word(p->host - p->backing->data());
      Word pages = (Word{1} << order) / page_size;
      unsigned rights = vq_fpage_rights(w1) & p->rights;
      for (Word i2 = 1; i2 < pages; ++i2) {
        auto const* q = space_.lookup(base + i2 * page_size);
        if (!q || q->backing != p->backing || q->host != p->host + i2 * page_size) {
          error = VQ_IPC_SEMAPFAILED;
          return false;
        }
        // The block is offered with the rights common to all its pages. If it is offered for
        // reading and writing and one page is read-only, the whole block goes out read-only.
        rights &= q->rights;
      }
      it.kind = Msg_item::Kind::Memory;
      it.mem = Mem_offer{p->backing, off, order, rights, 0};
    } else {
      it.kind = Msg_item::Kind::Raw;
    }
  }
  m.items = n;
  return true;
}

bool Kernel::deliver(Thread& r, Message const& m, unsigned& error) {
  unsigned w = m.words, n = m.items;
  // Checked again here although load_message() did so, because messages built by objects in the
  // kernel come this way too.
  if (w > max_words || w + 2 * n > max_words) {
    error = VQ_IPC_REMSGCUT;
    return false;
  }
  vq_utcb_t* u = r.utcb();
  std::memcpy(u->mr, m.mr.data(), w * sizeof(Word));
  // Index of the next unused buffer register. Raw items use none, a capability uses one, and
  // memory uses two, or three if it names a task. Items are handled in order, and an error leaves
  // what earlier items installed or mapped in place.
  unsigned bi = 0;
  for (unsigned i = 0; i < n; ++i) {
    Msg_item const& it = m.item[i];
    Word* out = &u->mr[w + 2 * i];
    if (it.kind == Msg_item::Kind::Raw) {
      out[0] = it.raw[0];
      out[1] = it.raw[1];
      continue;
    }
    // When the registers run out the descriptor reads as 0, which the tests below treat as a
    // missing buffer.
    Word br = bi < VQ_UTCB_BR_COUNT ? u->br[bi] : 0;
    if (it.kind == Msg_item::Kind::Object || it.kind == Msg_item::Kind::Local_id) {
      if (!br || !is_cap_buffer(br)) {
        error = VQ_IPC_REMAPFAILED;
        return false;
      }
      ++bi;
      if (it.kind == Msg_item::Kind::Local_id) {
        if (!(br & VQ_RCV_ITEM_LOCAL_ID_OK)) {
          error = VQ_IPC_REMAPFAILED;
          return false;
        }
        out[0] = VQ_ITEM_LOCAL_ID;
        out[1] = it.local_id;
        continue;
      }
      Word slot = br & ~Word{0xfff};
      // The receiver gets the rights sent, never more than the sender held.
      unsigned rights = it.object_rights();
      if (it.object && !caps_.install(slot, it.object, rights)) {
        error = VQ_IPC_REMAPFAILED;
        return false;
      }
      out[0] = Word(VQ_ITEM_MAP) | Word(VQ_FPAGE_TYPE_OBJECT) | it.map_flags;
      out[1] = slot | rights;  // what the slot now holds
      continue;
    }
    // Memory: map the offered block (or the part of it that fits the window).
    if (!br || !is_mem_buffer(br) || bi + 1 >= VQ_UTCB_BR_COUNT) {
      error = VQ_IPC_REMAPFAILED;
      return false;
    }
    Word window = u->br[bi + 1];
    bool other_task = br & VQ_RCV_ITEM_MEM_OTHER_TASK;
    if (other_task) {
      Word task = bi + 2 < VQ_UTCB_BR_COUNT ? u->br[bi + 2] : VQ_INVALID_CAP;
      if (caps_.lookup(task) != task_object.get()) {
        error = VQ_IPC_REMAPFAILED;
        return false;
      }
    }
    bi += other_task ? 3 : 2;
    unsigned wo = vq_fpage_order(window);
    Word wbase = vq_fpage_addr(window) & ~((Word{1} << wo) - 1);
    // The smaller of offer and window decides how much is mapped; less than a page is refused.
    unsigned order = std::min(it.mem.order, wo);
    if (order < 12) {
      error = VQ_IPC_REMAPFAILED;
      return false;
    }
    Word block = Word{1} << order;
    // A window larger than the block leaves a choice of places, which the hot spot settles. For a
    // window of order 14 at 0x40000, a block of order 12 and hot spot 0x6000, spot is 0x2000 and
    // the block lands at 0x42000.
    Word spot = it.mem.hot_spot & ((Word{1} << wo) - 1) & ~(block - 1);
    Word src = it.mem.offset;
    // Here the hot spot picks the part of the offer. For an offer of order 16, a window of order
    // 14 and hot spot 0x6000, the source moves on by 0x4000 and the part fills the window from its
    // base.
    if (it.mem.order > order)  // the offer is larger than the window: take the window's part
      src += (it.mem.hot_spot & ((Word{1} << it.mem.order) - 1) & ~(block - 1));
    Word dst = wbase + spot;
    if (!space_.map(dst, it.mem.backing, src, block / page_size, it.mem.rights)) {
      error = VQ_IPC_REMAPFAILED;
      return false;
    }
    // Code translated from an earlier mapping of the range must not be run any more; without the
    // execute right nothing can be fetched from there.
    if (it.mem.rights & VQ_FPAGE_X)
      cpu_->invalidate(dst, block);
    // Reports the order and address really mapped, which may be smaller than what was offered.
    out[0] = Word(VQ_ITEM_MAP) | Word(VQ_FPAGE_TYPE_MEMORY) | (Word(order) << VQ_FPAGE_ORDER_SHIFT);
    out[1] = vq_mem_fpage(dst, order, it.mem.rights);
  }
  return true;
}

// Answers questions about an object from its own description, without invoking it. The low half of
// the first word selects the question: 1 asks for the interface at an index, of which only 0
// exists, and 2 asks whether a protocol is supported. Negative labels are errors.
bool Kernel::answer_meta(Kobject& obj, Message const& req, Message& rep) {
  unsigned op = unsigned(req.mr[0] & 0xffffffff);
  if (req.words < 2) {
    rep.label = -22;
    return true;
  }
  if (op == 1) {
    if (req.mr[1] != 0) {
      rep.label = -2;
      return true;
    }
    std::string_view name = obj.interface_name();
    rep.mr[0] = Word(obj.protocol());
    rep.mr[1] = name.size();
    // The name is padded with zeros to whole words so that no old register contents go out with
    // it. A name of 10 bytes takes (10 + 7) / 8 = 2 words, which makes 4 with the two before it.
    std::memset(&rep.mr[2], 0, ((name.size() + 7) / 8) * 8);
    std::memcpy(&rep.mr[2], name.data(), name.size());
    rep.words = 2 + unsigned((name.size() + 7) / 8);
    rep.label = 0;
    return true;
  }
  if (op == 2) {
    long p = long(req.mr[1]);
    rep.label = (p == VQ_PROTO_META || obj.supports(p)) ? 1 : 0;
    return true;
  }
  rep.label = -38;
  return true;
}

// Invokes an object with messages supplied by the caller. Unlike ipc_to_object() it touches no
// UTCB and leaves the answer in reply.
Invoke_result Kernel::invoke_object(Kobject& obj, Thread* caller, Message const& req, Message& reply,
                                    bool wants_reply) {
  reply.clear();
  if (req.label == VQ_PROTO_META) {
    answer_meta(obj, req, reply);
    return Invoke_result::reply();
  }
  Invocation inv{*this, caller, req, reply, wants_reply, wants_reply ? 3u : 1u};
  return obj.invoke(inv);
}

Word Kernel::ipc_to_object(Thread& t, Kobject& obj, unsigned cap_rights, vq_msgtag_t tag, unsigned ops,
                           Word timeouts, bool& blocked) {
  unsigned e = 0;
  if (!load_message(t, tag, req_, e))
    return error_result(t, e);
  rep_.clear();
  Invoke_result r;
  bool wants = (ops & VQ_SYSCALL_RECV) != 0;
  if (req_.label == VQ_PROTO_META) {
    answer_meta(obj, req_, rep_);
  } else {
    Invocation inv{*this, &t, req_, rep_, wants, ops, (timeouts >> 16) & 0xffff, timeouts & 0xffff, cap_rights};
    r = obj.invoke(inv);
  }
  switch (r.status) {
  case Invoke_result::Status::Reply:
    // A caller that only sent gets no answer, so its UTCB must stay as it is.
    if (!wants)
      return 0;
    if (!deliver(t, rep_, e))
      return error_result(t, e);
    return Word(rep_.tag().raw);
  case Invoke_result::Status::No_reply:
    return 0;
  // Both cases tell syscall() not to write a result: the thread is either waiting or will not run
  // again.
  case Invoke_result::Status::Blocked:
  case Invoke_result::Status::Ended:
    blocked = true;
    return 0;
  case Invoke_result::Status::Ipc_error:
    return error_result(t, r.error);
  }
  return 0;
}

// Copies a message from one thread to the other and leaves it in xfer_. Callers read the
// receiver's tag from there, so they must do so before the next transfer overwrites it.
bool Kernel::transfer(Thread& s, Thread& r, vq_msgtag_t tag, unsigned& error) {
  if (s.fault) {  // the kernel's message on the sender's behalf
    xfer_.clear();
    xfer_.label = s.fault->label;
    xfer_.words = s.fault->nwords;
    std::copy(s.fault->words.begin(), s.fault->words.begin() + s.fault->nwords, xfer_.mr.begin());
  } else if (!load_message(s, tag, xfer_, error)) {
    return false;
  }
  if (!deliver(r, xfer_, error))
    return false;
  return true;
}

// Finds the sender to serve next by searching all threads: highest priority first, then the one
// that has waited longest. Among priority 5 with sequence 9, priority 5 with 7 and priority 3 with
// 1, the second wins. As no queue is kept, a sender that times out or dies needs no removal.
Thread* Kernel::queued_sender(Thread& r, Thread* only_from) {
  Thread* best = nullptr;
  for (auto& o : threads_) {
    Thread* s = o.get();
    if (s->state != Thread::State::Blocked || s->wait != Thread::Wait::Send || s->partner != &r)
      continue;
    if (only_from && s != only_from)
      continue;
    if (!best || s->prio > best->prio || (s->prio == best->prio && s->send_seq < best->send_seq))
      best = s;
  }
  return best;
}

// A blocked sender's message was taken: it now waits for the reply, or its send is done.
void Kernel::sender_delivered(Thread& s, Thread& r) {
  // A call goes from sending to waiting for the reply without becoming ready in between. Its
  // receive timeout starts only now, so the time spent in the queue does not count against it.
  if (s.pending_ops & VQ_SYSCALL_RECV) {
    r.reply_to = std::static_pointer_cast<Thread>(s.shared_from_this());
    disarm_timer(s);
    s.wait = Thread::Wait::Reply;
    s.partner = &r;
    arm_timer(s, deadline_of(s.pending_recv_timeout, s.utcb()));
    if (s.deadline != no_deadline && s.deadline <= now_us())
      wake_error(s, VQ_IPC_RCVTIMEOUT);
  } else {
    // A plain send expects no answer. Clearing reply_to keeps a later reply from reaching an
    // earlier caller.
    r.reply_to.reset();
    wake(s, 0);
  }
}

void Kernel::ipc_to_thread(Thread& t, Thread& dst, vq_msgtag_t tag, unsigned ops, Word timeouts) {
  Word snd_to = (timeouts >> 16) & 0xffff, rcv_to = timeouts & 0xffff;
  if (dst.state == Thread::State::Dead) {
    finish_error(t, VQ_IPC_ENOT_EXISTENT);
    return;
  }
  bool ready = dst.state == Thread::State::Blocked &&
               (dst.wait == Thread::Wait::Open_receive ||
                (dst.wait == Thread::Wait::Closed_receive && dst.partner == &t));
  if (ready) {
    unsigned e = 0;
    if (!transfer(t, dst, tag, e)) {
      // Bit 0 of the code tells the two sides apart: 6 would become 7 for the receiver and stay 6
      // for the sender.
      wake_error(dst, e | 1);
      finish_error(t, e & ~1u);
      return;
    }
    Word received = Word(xfer_.tag().raw);
    if (ops & VQ_SYSCALL_RECV) {
      dst.reply_to = std::static_pointer_cast<Thread>(t.shared_from_this());
      wake(dst, received);
      std::uint64_t d = deadline_of(rcv_to, t.utcb());
      // The message has been delivered, but a caller that does not wait cannot get the answer, so
      // it returns with a receive timeout.
      if (d != no_deadline && d <= now_us()) {
        finish_error(t, VQ_IPC_RCVTIMEOUT);
        return;
      }
      t.partner = &dst;
      block(t, Thread::Wait::Reply, d);
      t.partner = &dst;
    } else {
      dst.reply_to.reset();
      wake(dst, received);
      finish(t, 0);
    }
    return;
  }
  // The receiver is not ready, so the message stays in the sender's UTCB until receive() takes it.
  // A zero send timeout fails here without queueing.
  std::uint64_t d = deadline_of(snd_to, t.utcb());
  if (d != no_deadline && d <= now_us()) {
    finish_error(t, VQ_IPC_SNDTIMEOUT);
    return;
  }
  t.pending_ops = ops;
  t.pending_recv_timeout = rcv_to;
  t.send_seq = ++send_seq_;
  block(t, Thread::Wait::Send, d);
  t.partner = &dst;
}

void Kernel::receive(Thread& t, unsigned ops, Word sel, Word rcv_to) {
  bool open = ops & VQ_SYSCALL_OPEN_WAIT;
  Thread* from = nullptr;
  if (!open) {
    // A closed receive from the invalid selector has no possible sender and serves as a sleep. It
    // ends with a receive timeout, which is therefore the normal result.
    if (sel & VQ_CAP_INVALID_BIT) {
      std::uint64_t d = deadline_of(rcv_to, t.utcb());
      if (d != no_deadline && d <= now_us()) {
        finish_error(t, VQ_IPC_RCVTIMEOUT);
        return;
      }
      block(t, Thread::Wait::Sleep, d);
      return;
    }
    Kobject* o = caps_.lookup(sel);
    if (!o || o->protocol() != VQ_PROTO_THREAD) {
      finish_error(t, VQ_IPC_ENOT_EXISTENT);
      return;
    }
    from = static_cast<Thread*>(o);
  }
  // Waiting senders are looked at before the timeout, so a receive with a zero timeout works as a
  // poll: it takes a message that is there and otherwise fails at once.
  if (Thread* s = queued_sender(t, from)) {
    unsigned e = 0;
    // The sender's tag is still in its saved x0, as nothing is written there before the sender is
    // woken.
    vq_msgtag_t stag{static_cast<vq_mword_t>(s->ctx.x[0])};
    if (!transfer(*s, t, stag, e)) {
      wake_error(*s, e & ~1u);
      finish_error(t, e | 1);
      return;
    }
    Word received = Word(xfer_.tag().raw);
    sender_delivered(*s, t);
    finish(t, received);
    return;
  }
  std::uint64_t d = deadline_of(rcv_to, t.utcb());
  if (d != no_deadline && d <= now_us()) {
    finish_error(t, VQ_IPC_RCVTIMEOUT);
    return;
  }
  block(t, open ? Thread::Wait::Open_receive : Thread::Wait::Closed_receive, d);
  // For a closed receive the partner is the one sender accepted; for an open one it is null.
  // kill_thread() also uses it to find threads whose awaited sender is gone.
  t.partner = from;
}

// A reply never waits: the caller is either blocked waiting for it or the reply fails.
bool Kernel::reply(Thread& t, vq_msgtag_t tag, unsigned& error) {
  Thread_ptr caller = t.reply_to.lock();
  // The right to reply is used up by the attempt, even if that fails, so one call cannot be
  // answered twice.
  t.reply_to.reset();
  if (!caller) {
    error = VQ_IPC_ENOT_EXISTENT;
    return false;
  }
  // The caller may have given up through a timeout or a cancel and may even be waiting for
  // something else by now. Only a thread still waiting for a reply from this one may get it.
  if (caller->state != Thread::State::Blocked || caller->wait != Thread::Wait::Reply || caller->partner != &t) {
    error = VQ_IPC_SNDTIMEOUT;
    return false;
  }
  if (caller->fault)
    return fault_reply(t, *caller, tag, error);
  if (!transfer(t, *caller, tag, error)) {
    wake_error(*caller, error | 1);
    error &= ~1u;
    return false;
  }
  wake(*caller, Word(xfer_.tag().raw));
  return true;
}

// ---------------------------------------------------------------- tracing

void Kernel::trace_begin(Thread& t, vq_msgtag_t tag, Word dest, unsigned ops, Word timeouts) {
  auto r = std::make_unique<Trace_record>();
  r->time_us = now_us();
  r->thread = t.id();
  r->op = op_name(ops);
  if ((ops & 0xf) == VQ_SYSCALL_RECV && (dest & VQ_CAP_INVALID_BIT))
    r->op = "sleep";
  r->dest = dest;
  Kobject* o = caps_.lookup(dest);
  r->dest_kind = o ? std::string(o->kind()) : "-";
  r->timeout = timeouts;
  if (ops & VQ_SYSCALL_SEND || ops & VQ_SYSCALL_REPLY) {
    r->label = vq_msgtag_label(tag);
    r->flags = vq_msgtag_flags(tag);
    // The tag comes straight from the guest and has not been checked yet, so the counts are
    // limited here to the registers that exist. The words are copied now because an answer will
    // overwrite them.
    unsigned w = std::min(vq_msgtag_words(tag), max_words);
    unsigned n = vq_msgtag_items(tag);
    r->words.assign(t.utcb()->mr, t.utcb()->mr + w);
    for (unsigned i = 0; i < n && w + 2 * i + 1 < max_words; ++i)
      r->items.push_back({t.utcb()->mr[w + 2 * i], t.utcb()->mr[w + 2 * i + 1]});
  }
  t.pending_trace = std::move(r);
}

void Kernel::trace_end(Thread& t, Word result) {
  // Without tracing there is no pending record, so callers need not check first.
  if (!t.pending_trace)
    return;
  auto r = std::move(t.pending_trace);
  std::uint64_t now = now_us();
  r->duration_us = now > r->time_us ? now - r->time_us : 0;
  vq_msgtag_t tag{static_cast<vq_mword_t>(result)};
  if (vq_msgtag_has_error(tag)) {
    r->result = Trace_record::Result::Error;
    r->error = unsigned(t.utcb()->error & VQ_UTCB_ERROR_MASK);
  } else if (r->op == "send" || r->op == "reply") {
    r->result = Trace_record::Result::Sent;
  } else if (r->op == "ipc") {
    r->result = Trace_record::Result::Done;
  } else {
    r->result = (r->op == "call") ? Trace_record::Result::Reply : Trace_record::Result::Received;
    r->reply_label = vq_msgtag_label(tag);
    r->reply_flags = vq_msgtag_flags(tag);
    unsigned w = std::min(vq_msgtag_words(tag), max_words);
    unsigned n = vq_msgtag_items(tag);
    r->reply_words.assign(t.utcb()->mr, t.utcb()->mr + w);
    for (unsigned i = 0; i < n && w + 2 * i + 1 < max_words; ++i)
      r->reply_items.push_back({t.utcb()->mr[w + 2 * i], t.utcb()->mr[w + 2 * i + 1]});
  }
  trace_.record(std::move(*r));
}

}  // namespace Vqsim
