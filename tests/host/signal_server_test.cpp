// The signal server's state keeping, driven by its requests.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "kernel/kernel.hpp"
#include "kernel/thread.hpp"
#include "servers/signal_server.hpp"

using namespace Vqsim;

namespace {

// Base of the kernel-user memory that SetUp adds. Tests place UTCBs at this address and 0x400
// above it, while base + 8 serves as the misaligned address that registration must refuse.
constexpr Word utcb_area = 0xb1000000;

// Each test gets a fresh kernel, server and pair of threads, so signal state never carries over
// between tests. Within a test the server keeps its state from one call to the next, and the step
// tables depend on that: a row's expected reply is often what an earlier row stored.
class SignalServer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(k.add_kumem(utcb_area, 16));
    main_thread = k.create_thread();
    other = k.create_thread();
  }

  static Message request(std::uint32_t op, std::uint32_t param, std::initializer_list<Word> words,
                         std::initializer_list<Kobject_ptr> items = {}) {
    Message m;
    m.label = VQ_PROTO_ITAS;
    // Word 0 carries the opcode in its low half and the parameter in its high half: request(2, 10,
    // ...) sends 0xa00000002. The cast must come before the shift, because shifting a 32-bit value
    // by 32 is undefined.
    m.set_word(0, Word(param) << 32 | op);
    unsigned i = 1;
    for (Word w : words)
      m.set_word(i++, w);
    // Item order matters to the callers: registration passes the creating thread first and the new
    // one second. A null pointer still adds an item of kind Object, which is how the void item
    // case is built.
    for (auto const& o : items) {
      Msg_item& it = m.add_item();
      it.kind = Msg_item::Kind::Object;
      it.object = o;
      it.rights = VQ_FPAGE_RWX;
    }
    return m;
  }

  // The request goes through the kernel's object invocation with a null second argument, so the
  // threads a request concerns are named by its items alone. Protocol errors also arrive as
  // replies, with a negative label, so the status check holds for them too.
  Message call(Message const& m) {
    Message reply;
    Invoke_result r = k.invoke_object(srv, nullptr, m, reply, true);
    EXPECT_EQ(r.status, Invoke_result::Status::Reply);
    return reply;
  }

  // Only the first m.words registers belong to the message; comparing the resulting vector
  // therefore checks the reply's length as well as its values.
  static std::vector<Word> words(Message const& m) { return {m.mr.begin(), m.mr.begin() + m.words}; }

  // The clock is charged in thousandths of a microsecond, hence the factor.
  void advance_us(std::uint64_t us) { k.clock().account(us * 1000); }

  // The kernel is declared first so that it is destroyed last: members go in reverse order, and
  // the threads and server are released while it still exists.
  Kernel k{Kernel::Config{}};
  Signal_server srv;
  Thread_ptr main_thread, other;
};

TEST_F(SignalServer, ProtocolErrors) {
  Message wrong = request(2, 10, {0, 0, 0, 0});
  wrong.label = VQ_PROTO_NAMESPACE;
  Message empty = request(7, 0, {});
  // request() has already stored opcode 7, a valid call with these arguments; dropping the word
  // count to zero makes the header itself absent.
  empty.words = 0;
  Message not_a_thread = request(5, 0, {});
  {
    Msg_item& it = not_a_thread.add_item();
    it.kind = Msg_item::Kind::Object;
    // A real object of the wrong type, so the server has to check what the item refers to and not
    // just that it is present.
    it.object = std::make_shared<Signal_server>();
  }
  Message raw_item = request(5, 0, {});
  raw_item.add_item().kind = Msg_item::Kind::Raw;
  Message void_item = request(5, 0, {}, {nullptr});
  struct Case {
    char const* what;
    Message m;
    long label;
  } cases[] = {
      {"wrong protocol", wrong, -39},
      {"no words", empty, -1001},
      {"unknown op", request(8, 0, {}), -38},
      {"sigaction signal 0", request(2, 0, {0, 0, 0, 0}), -22},
      {"sigaction signal 65", request(2, 65, {0, 0, 0, 0}), -22},
      {"sigaction short", request(2, 10, {0, 0, 0}), -1001},
      {"sigaction SIGKILL", request(2, 9, {1, 0, 0, 0}), -22},
      {"sigaction SIGSTOP", request(2, 19, {1, 0, 0, 0}), -22},
      {"sigaltstack short", request(3, 0, {0, 2}, {main_thread}), -1001},
      {"sigaltstack no thread", request(3, 0, {0, 2, 0}), -22},
      {"sigaltstack bad flags", request(3, 0, {0x1000, 4, 8192}, {main_thread}), -22},
      {"sigprocmask bad how", request(4, 3, {0}, {main_thread}), -22},
      {"sigprocmask short", request(4, 0, {}, {main_thread}), -1001},
      {"sigprocmask no thread", request(4, 0, {1}), -22},
      {"sigpending no thread", request(5, 0, {}), -22},
      {"sigpending not a thread", not_a_thread, -22},
      {"sigpending raw item", raw_item, -22},
      {"sigpending void item", void_item, -22},
      {"setitimer which 3", request(6, 3, {0, 0, 1, 0}), -22},
      {"setitimer short", request(6, 0, {0, 0, 1}), -1001},
      {"setitimer bad usec", request(6, 0, {0, 0, 1, 1000000}), -22},
      {"setitimer negative", request(6, 0, {0, 0, ~Word{0}, 0}), -22},
      {"getitimer which 3", request(7, 3, {}), -22},
      {"register short", request(0, 0, {}, {main_thread, other}), -1001},
      {"register one item", request(0, 0, {utcb_area + 0x400}, {main_thread}), -22},
      {"register bad utcb", request(0, 0, {0x1000}, {main_thread, other}), -22},
      {"register unaligned utcb", request(0, 0, {utcb_area + 8}, {main_thread, other}), -22},
      {"unregister no thread", request(1, 0, {}), -22},
  };
  // An error reply carries its code in the label and no words at all.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Message r = call(c.m);
    EXPECT_EQ(r.label, c.label);
    EXPECT_EQ(r.words, 0u);
  }
  EXPECT_EQ(srv.action(10).handler, 0u);
  // Three of the refused registrations named this thread as the new one; a refusal must come
  // before any binding.
  EXPECT_FALSE(other->bound());
}

TEST_F(SignalServer, Sigaction) {
  // Rows run in order against one server. Signal n is bit n - 1 of a mask, so signals 9 and 19 are
  // 0x100 and 0x40000, together the 0x40100 stripped from the all-ones mask.
  struct Step {
    unsigned sig;
    std::vector<Word> act;  // handler, flags, restorer, mask
    std::vector<Word> old;
  } steps[] = {
      {10, {0x1000, 0x10000000, 0x2000, 0x3}, {0, 0, 0, 0}},
      {10, {0, 0xffffffff, 0, 0}, {0x1000, 0x10000000, 0x2000, 0x3}},          // query only
      {10, {0, ~Word{0}, 0, 0}, {0x1000, 0x10000000, 0x2000, 0x3}},             // query, flags sign-extended
      {10, {0x5000, 0, 0, ~Word{0}}, {0x1000, 0x10000000, 0x2000, 0x3}},
      {10, {0, 0xffffffff, 0, 0}, {0x5000, 0, 0, ~Word{0} & ~Word{0x40100}}},  // KILL, STOP never masked
      {64, {0x7000, 4, 0, 0}, {0, 0, 0, 0}},
      {1, {0, 0xffffffff, 0, 0}, {0, 0, 0, 0}},
      {9, {0, 0xffffffff, 0, 0}, {0, 0, 0, 0}},  // SIGKILL may be queried
  };
  for (auto const& s : steps) {
    SCOPED_TRACE(s.sig);
    Message r = call(request(2, s.sig, {s.act[0], s.act[1], s.act[2], s.act[3]}));
    EXPECT_EQ(r.label, 0);
    EXPECT_EQ(words(r), s.old);
  }
  // The row for signal 64 only saw the old, empty action in its reply; this confirms that the new
  // one was stored.
  EXPECT_EQ(srv.action(64).handler, 0x7000u);
}

TEST_F(SignalServer, Sigaltstack) {
  Word const query = 0xffffffff;
  // Setting flag 2 disables the stack and discards the address and size sent with it: after
  // {0x30000, 2, 0x1000} the query reads {0, 2, 0}.
  struct Case {
    std::vector<Word> ss;  // sp, flags, size
    std::vector<Word> old;
  } steps[] = {
      {{0, query, 0}, {0, 2, 0}},                                    // default: disabled
      {{0x10000, 0, 0x4000}, {0, 2, 0}},
      {{0, 0xdeadbeef00000000 | query, 0}, {0x10000, 0, 0x4000}},  // padding above the int flags
      {{0x20000, 0x80000000, 0x8000}, {0x10000, 0, 0x4000}},       // auto-disarm is kept
      {{0x30000, 2, 0x1000}, {0x20000, 0x80000000, 0x8000}},
      {{0, query, 0}, {0, 2, 0}},
  };
  for (auto const& s : steps) {
    Message r = call(request(3, 0, {s.ss[0], s.ss[1], s.ss[2]}, {main_thread}));
    EXPECT_EQ(r.label, 0);
    EXPECT_EQ(words(r), s.old);
  }
  // Per thread.
  call(request(3, 0, {0x10000, 0, 0x4000}, {main_thread}));
  EXPECT_EQ(words(call(request(3, 0, {0, query, 0}, {other}))), (std::vector<Word>{0, 2, 0}));
}

TEST_F(SignalServer, SigprocmaskAndSigpending) {
  // Sent as the `how` parameter in the upper half of word 0, so it is 32 bits wide, unlike the
  // sigaltstack marker, which fills a whole word.
  std::uint32_t const query = 0xffffffff;
  struct Step {
    std::uint32_t how;
    Word set;
    Word old;
  } steps[] = {
      {0, 0x5, 0},             // block
      {0, 0x100 | 0x40000, 0x5},  // SIGKILL and SIGSTOP cannot be blocked
      {query, 0, 0x5},
      {1, 0x1, 0x5},           // unblock
      {2, 0xf0, 0x4},          // set
      {query, 0x1234, 0xf0},   // the set of a query is ignored
      {2, 0, 0xf0},
  };
  for (auto const& s : steps) {
    Message r = call(request(4, s.how, {s.set}, {main_thread}));
    EXPECT_EQ(r.label, 0);
    EXPECT_EQ(words(r), std::vector<Word>{s.old});
  }
  // A query may leave out the set.
  Message q = request(4, query, {}, {main_thread});
  // The short form is accepted for a query only; ProtocolErrors expects -1001 when a block request
  // has no set. The mask is 0 because the last step cleared it.
  EXPECT_EQ(words(call(q)), std::vector<Word>{0});

  call(request(4, 2, {0x8}, {other}));
  EXPECT_EQ(words(call(request(4, query, {0}, {main_thread}))), std::vector<Word>{0});
  EXPECT_EQ(words(call(request(4, query, {0}, {other}))), std::vector<Word>{0x8});

  Message p = call(request(5, 0, {}, {main_thread}));
  EXPECT_EQ(p.label, 0);
  EXPECT_EQ(words(p), std::vector<Word>{0});
}

TEST_F(SignalServer, RegisterBindsTheThread) {
  Word va = utcb_area + 0x400;
  // The creator gets a UTCB, a pager and a signal mask first, so that the new thread has distinct
  // values to inherit.
  main_thread->bind(utcb_area, k.utcb_at(utcb_area));
  main_thread->pager = std::make_shared<Signal_server>();  // any object will do
  call(request(4, 2, {0x30}, {main_thread}));

  Message r = call(request(0, 0, {va}, {main_thread, other}));
  EXPECT_EQ(r.label, 0);
  EXPECT_TRUE(other->bound());
  EXPECT_EQ(other->utcb_va(), va);
  EXPECT_EQ(other->utcb(), k.utcb_at(va));
  EXPECT_TRUE(other->ctx_dirty);
  EXPECT_EQ(other->pager, main_thread->pager);

  Signal_server::Thread_state const* s = srv.thread_state(other.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->utcb, va);
  EXPECT_EQ(s->mask, 0x30u);  // inherited from the creator
  EXPECT_EQ(s->stack.flags, 2u);

  // The UTCB of a live thread cannot be taken by another.
  Thread_ptr third = k.create_thread();
  // The third thread is valid and the address is aligned and inside the area, so the only ground
  // for -16 is that `other` still holds this UTCB.
  EXPECT_EQ(call(request(0, 0, {va}, {main_thread, third})).label, -16);
  EXPECT_FALSE(third->bound());

  EXPECT_EQ(call(request(1, 0, {}, {other})).label, 0);
  EXPECT_EQ(srv.thread_state(other.get()), nullptr);
}

TEST_F(SignalServer, ItimerRemainingValue) {
  // Each row advances the clock before its request, and time adds up across rows. Timer 1 has
  // 250000 us left when 600000 pass: two reloads give 250000 + 500000 - 600000 = 150000. The 200
  // us spent on timer 2 then leave 149800.
  struct Step {
    std::uint64_t advance_us;
    std::uint32_t op, which;
    std::vector<Word> args;  // setitimer: interval s, us, value s, us
    std::vector<Word> reply;
  } steps[] = {
      {0, 7, 0, {}, {0, 0, 0, 0}},
      {0, 6, 0, {0, 0, 5, 0}, {0, 0, 0, 0}},                 // alarm(5)
      {1500000, 7, 0, {}, {0, 0, 3, 500000}},
      {0, 6, 0, {0, 0, 0, 0}, {0, 0, 3, 500000}},            // disarm
      {10, 7, 0, {}, {0, 0, 0, 0}},
      {0, 6, 1, {0, 250000, 1, 0}, {0, 0, 0, 0}},             // periodic
      {999999, 7, 1, {}, {0, 250000, 0, 1}},
      {1, 7, 1, {}, {0, 250000, 0, 250000}},                 // expired: reloaded
      {600000, 7, 1, {}, {0, 250000, 0, 150000}},            // two more periods went by
      {0, 6, 2, {0, 0, 0, 100}, {0, 0, 0, 0}},               // one-shot
      {200, 7, 2, {}, {0, 0, 0, 0}},                         // ran out: disarmed
      {0, 7, 1, {}, {0, 250000, 0, 149800}},                 // timers are independent
  };
  int i = 0;
  for (auto const& s : steps) {
    SCOPED_TRACE(i++);
    advance_us(s.advance_us);
    // The getitimer rows have an empty args vector, so its elements may be read only when the
    // opcode is 6.
    Message m = s.op == 6 ? request(6, s.which, {s.args[0], s.args[1], s.args[2], s.args[3]}) : request(7, s.which, {});
    Message r = call(m);
    EXPECT_EQ(r.label, 0);
    EXPECT_EQ(words(r), s.reply);
  }
}

TEST_F(SignalServer, StateOfAThreadThatIsGoneIsNotReused) {
  {
    // Constructed directly, so that the test can end its lifetime with reset().
    auto t = std::make_shared<Thread>(k, 99);
    call(request(4, 2, {0xff}, {t}));
    EXPECT_NE(srv.thread_state(t.get()), nullptr);
    // Kept purely as a lookup key; the test does not dereference it once the thread is gone.
    Kobject const* key = t.get();
    t.reset();
    EXPECT_EQ(srv.thread_state(key), nullptr);
  }
  // The allocator may hand out the same address again. Either way the new thread must start with
  // an empty mask, not the 0xff of its predecessor.
  auto t2 = std::make_shared<Thread>(k, 100);
  EXPECT_EQ(words(call(request(4, 0xffffffff, {0}, {t2}))), std::vector<Word>{0});
}

}  // namespace
