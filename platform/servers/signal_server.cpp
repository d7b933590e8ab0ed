// The signal server keeps the signal state of the task: actions, per-thread masks, pending
// sets and alternate stacks, and the three interval timers. It never delivers a signal: no
// handler is run, pending sets only change through the requests below, and a timer that
// runs out only shows as a reloaded (periodic) or disarmed (one-shot) timer in the next
// reply. The three timers all count kernel-clock time, the only time the task has.
#include "servers/signal_server.hpp"
#include "kernel/errors.hpp"

#include <limits>

#include "kernel/kernel.hpp"
#include "kernel/thread.hpp"

namespace Vqsim {

namespace {

constexpr std::uint32_t how_block = Signal_server::how_block, how_unblock = Signal_server::how_unblock,
                        how_setmask = Signal_server::how_setmask, how_query = Signal_server::how_query;

constexpr unsigned sig_kill = 9, sig_stop = 19;
constexpr std::uint64_t bit(unsigned sig) { return std::uint64_t{1} << (sig - 1); }
// Neither can be blocked, caught or ignored; the server drops them from masks silently.
constexpr std::uint64_t unblockable = bit(sig_kill) | bit(sig_stop);

constexpr std::uint32_t query_only = 0xffffffff;  // flags word of a query-only request

constexpr std::uint64_t ss_onstack = 1, ss_disable = 2, ss_autodisarm = 0x80000000;

constexpr std::uint64_t us_per_s = 1000000;
// Timer values are kept far from overflow when added to the clock.
constexpr std::uint64_t max_timer_us = std::numeric_limits<std::uint64_t>::max() / 4;

std::uint32_t low(Word w) { return std::uint32_t(w); }
std::uint32_t high(Word w) { return std::uint32_t(w >> 32); }

// The thread named by item `i`, or null when the item is missing or names no thread.
Kobject_ptr const* thread_item(Message const& m, unsigned i) {
  if (i >= m.items || i >= max_items)
    return nullptr;
  Msg_item const& it = m.item[i];
  if (it.kind != Msg_item::Kind::Object || !it.object || it.object->protocol() != VQ_PROTO_THREAD ||
      it.object->kind() != "thread")
    return nullptr;
  return &it.object;
}

// Seconds and microseconds as a timer value; false for values POSIX calls invalid.
bool timeval_us(Word s, Word us, std::uint64_t& out) {
  if (std::int64_t(s) < 0 || us >= us_per_s)
    return false;
  out = s >= max_timer_us / us_per_s ? max_timer_us : std::min(max_timer_us, s * us_per_s + us);
  return true;
}

}  // namespace

Signal_server::Thread_state const* Signal_server::thread_state(Kobject const* thread) const {
  auto it = threads_.find(thread);
  if (it == threads_.end())
    return nullptr;
  auto o = owners_.find(thread);
  if (o == owners_.end() || o->second.expired())
    return nullptr;
  return &it->second;
}

Signal_server::Thread_state& Signal_server::state_of(Kobject_ptr const& thread) {
  Kobject const* key = thread.get();
  auto& owner = owners_[key];
  auto it = threads_.find(key);
  if (it == threads_.end()) {
    it = threads_.emplace(key, Thread_state{}).first;
  } else if (owner.lock() != thread) {
    it->second = Thread_state{};  // left over from an object that is gone
  }
  owner = thread;
  return it->second;
}

// Reply words 0-3: interval and current value of timer `which`. A timer that ran out is
// brought up to date first: a periodic one is reloaded, a one-shot one disarmed.
void Signal_server::put_timer(unsigned which, std::uint64_t now, Message& reply) {
  Timer& t = timers_[which];
  std::uint64_t value = 0;
  if (t.expires_us != 0) {
    if (t.expires_us > now) {
      value = t.expires_us - now;
    } else if (t.interval_us == 0) {
      t.expires_us = 0;
    } else {
      std::uint64_t periods = (now - t.expires_us) / t.interval_us + 1;
      t.expires_us += periods * t.interval_us;
      value = t.expires_us - now;
    }
  }
  reply.set_word(0, t.interval_us / us_per_s);
  reply.set_word(1, t.interval_us % us_per_s);
  reply.set_word(2, value / us_per_s);
  reply.set_word(3, value % us_per_s);
}

Invoke_result Signal_server::invoke(Invocation& inv) {
  Message const& rq = inv.request;
  Message& rp = inv.reply;
  if (rq.label != VQ_PROTO_ITAS)
    return answer(inv, Err::badproto);
  if (rq.words > max_words)
    return answer(inv, Err::msg_long);
  if (rq.words < 1)
    return answer(inv, Err::msg_short);
  Word const w0 = rq.mr[0];
  std::uint32_t const param = high(w0);

  switch (low(w0)) {
  case itas_op_register: {
    // Binds the new thread to its UTCB, as thread control would have done, and gives it the
    // creator's pager and exception handler unless it has its own.
    if (rq.words < 2)
      return answer(inv, Err::msg_short);
    Kobject_ptr const* creator = thread_item(rq, 0);
    Kobject_ptr const* created = thread_item(rq, 1);
    if (!creator || !created)
      return answer(inv, Err::inval);
    auto& c = static_cast<Thread&>(**creator);
    auto& t = static_cast<Thread&>(**created);
    if (t.state == Thread::State::Dead)
      return answer(inv, Err::inval);
    Word va = rq.mr[1];
    vq_utcb_t* u = inv.kernel.utcb_at(va);
    if (!u)
      return answer(inv, Err::inval);
    for (auto const& other : inv.kernel.threads())
      if (other.get() != &t && other->state != Thread::State::Dead && other->utcb() == u)
        return answer(inv, Err::busy);
    t.bind(va, u);
    t.ctx_dirty = true;
    if (!t.pager)
      t.pager = c.pager;
    if (!t.exception_handler)
      t.exception_handler = c.exception_handler;
    // A new thread starts with its creator's mask, nothing pending and no alternate stack.
    std::uint64_t mask = state_of(*creator).mask;
    Thread_state& s = state_of(*created);
    s = Thread_state{};
    s.mask = mask;
    s.utcb = va;
    return answer(inv, 0);
  }

  case itas_op_unregister: {
    Kobject_ptr const* th = thread_item(rq, 0);
    if (!th)
      return answer(inv, Err::inval);
    threads_.erase(th->get());
    owners_.erase(th->get());
    return answer(inv, 0);
  }

  case itas_op_sigaction: {
    if (param < 1 || param > signal_count)
      return answer(inv, Err::inval);
    if (rq.words < 5)
      return answer(inv, Err::msg_short);
    Action old = actions_[param];
    if (low(rq.mr[2]) != query_only) {
      if (param == sig_kill || param == sig_stop)
        return answer(inv, Err::inval);
      actions_[param] = Action{rq.mr[1], rq.mr[2], rq.mr[3], rq.mr[4] & ~unblockable};
    }
    rp.set_word(0, old.handler);
    rp.set_word(1, old.flags);
    rp.set_word(2, old.restorer);
    rp.set_word(3, old.mask);
    return answer(inv, 0);
  }

  case itas_op_sigaltstack: {
    if (rq.words < 4)
      return answer(inv, Err::msg_short);
    Kobject_ptr const* th = thread_item(rq, 0);
    if (!th)
      return answer(inv, Err::inval);
    // The flags are a C int: only the low half of the word is meaningful.
    std::uint32_t flags = low(rq.mr[2]);
    if (flags != query_only && ((flags & ~(ss_onstack | ss_disable | ss_autodisarm)) != 0 ||
                                (flags & ss_onstack && flags & ss_disable)))
      return answer(inv, Err::inval);
    Thread_state& s = state_of(*th);
    Alt_stack old = s.stack;
    if (flags != query_only) {
      if (flags & ss_disable)
        s.stack = Alt_stack{};
      else
        s.stack = Alt_stack{rq.mr[1], flags & ss_autodisarm, rq.mr[3]};
    }
    rp.set_word(0, old.sp);
    rp.set_word(1, old.flags);
    rp.set_word(2, old.size);
    return answer(inv, 0);
  }

  case itas_op_sigprocmask: {
    if (param != how_query && param != how_block && param != how_unblock && param != how_setmask)
      return answer(inv, Err::inval);
    if (param != how_query && rq.words < 2)
      return answer(inv, Err::msg_short);
    Kobject_ptr const* th = thread_item(rq, 0);
    if (!th)
      return answer(inv, Err::inval);
    Thread_state& s = state_of(*th);
    std::uint64_t old = s.mask;
    Word set = rq.words > 1 ? rq.mr[1] : 0;
    switch (param) {
    case how_block: s.mask |= set; break;
    case how_unblock: s.mask &= ~set; break;
    case how_setmask: s.mask = set; break;
    default: break;
    }
    s.mask &= ~unblockable;
    rp.set_word(0, old);
    return answer(inv, 0);
  }

  case itas_op_sigpending: {
    Kobject_ptr const* th = thread_item(rq, 0);
    if (!th)
      return answer(inv, Err::inval);
    rp.set_word(0, state_of(*th).pending);
    return answer(inv, 0);
  }

  case itas_op_setitimer: {
    if (param >= timers_.size())
      return answer(inv, Err::inval);
    if (rq.words < 5)
      return answer(inv, Err::msg_short);
    std::uint64_t interval = 0, value = 0;
    if (!timeval_us(rq.mr[1], rq.mr[2], interval) || !timeval_us(rq.mr[3], rq.mr[4], value))
      return answer(inv, Err::inval);
    std::uint64_t now = inv.kernel.now_us();
    put_timer(param, now, rp);
    timers_[param] = Timer{interval, value ? now + value : 0};
    return answer(inv, 0);
  }

  case itas_op_getitimer: {
    if (param >= timers_.size())
      return answer(inv, Err::inval);
    put_timer(param, inv.kernel.now_us(), rp);
    return answer(inv, 0);
  }

  default:
    return answer(inv, Err::badop);
  }
}

}  // namespace Vqsim
