// The peripheral clients of libc.so as a program gets them: C programs
// (rom/tests/libc/periph_event, periph_video, periph_misc) call the flat functions against
// fake servers behind named capabilities. Each case checks what the program printed and
// what reached the servers, word by word: the event ring in a dataspace the fake event
// source writes into, the consumer loop on a fake interrupt, graphics output and the
// frame-buffer object's set-up and tear-down, inhibitors, DMA spaces and debug objects.
#include <cstring>
#include <functional>
#include <map>
#include <ostream>

#include "dynamic_symbols.hpp"
#include "servers/dataspace.hpp"
#include "sim_fixture.hpp"

using namespace Vqsim;

namespace {

// Runs small guest programs in the simulator and compares both sides of each call: the text the
// program prints and the words that arrive at scripted servers. A test builds a Simulator for one
// program and mode, wraps it in Fakes, adds its servers by name and then runs it. Fakes stores
// each request before the script answers it, so a script can choose its reply by how often an
// operation has come. Requests to the region manager and the task are taken from the run's trace
// instead. Servers must be added before the run, and their order decides their slots.
constexpr Word Invalid = 0xfffffffffffff800;
// The launcher puts the named capabilities from slot 12 on, "rom" first; the fakes follow
// in the order they are added.
constexpr Word First_fake = 13 << 12;
// A selector is a slot number shifted left by 12. The low 12 bits stay free for flags and rights,
// which is why the tests mask received values with ~0xfff.
constexpr Word Main_thread = 6 << 12, Log_sel = 11 << 12, Task_sel = 1 << 12;
// Packs two 32-bit values into one message word, the first in the low half: op32(6, 5) is
// 0x500000006. The second value must fit 32 bits, or its upper part is lost.
constexpr Word op32(Word op, Word high) { return op | high << 32; }

// One request as a fake server saw it, with the caller's first receive buffer and the
// item words as the caller wrote them.
struct Call {
  long label = 0;
  std::vector<Word> words;
  std::vector<std::pair<Word, Word>> items;
  // Stays 0 if the request has no caller with a UTCB.
  Word br0 = 0;
  // The operation is the low half of the first word. A request without words gives ~0u, so it is
  // not mistaken for operation 0.
  unsigned op() const { return words.empty() ? ~0u : unsigned(words[0] & 0xffffffff); }
};

struct Item {
  Msg_item::Kind kind;
  Kobject_ptr object;
};

// Builds a whole reply: words from register 0 on, then the items, then the label. The label
// carries the result, a negative error or a value such as a new index, so a script can return this
// call directly.
Invoke_result answer(Invocation& inv, long label, std::vector<Word> const& words = {},
                     std::vector<Item> const& items = {}) {
  for (std::size_t i = 0; i < words.size(); ++i)
    inv.reply.set_word(unsigned(i), words[i]);
  for (Item const& i : items) {
    Msg_item& it = inv.reply.add_item();
    it.kind = i.kind;
    it.object = i.object;
    it.rights = VQ_FPAGE_RWX;
  }
  return Kobject::answer(inv, label);
}

Item object(Kobject_ptr o) { return {Msg_item::Kind::Object, std::move(o)}; }

// Fake servers that record every request and answer through a script (0 by default).
class Fakes {
public:
  using Script = std::function<Invoke_result(Invocation&, Call const&)>;

  explicit Fakes(Simulator& sim) : sim_(sim) {}

  // The handler keeps its own copies of the name and the script but points back to this object, so
  // the Fakes must stay in place until the run is over. Whatever a script captures by reference
  // must live as long.
  std::shared_ptr<Fake_server> add(std::string const& name, long proto, Script s = {}) {
    return sim_.add_fake_server(name, proto, [this, name, s](Invocation& inv) {
      Call c;
      c.label = inv.request.label;
      // Copies just the counted words, so a comparison with the expected vector also checks the
      // length of the request.
      c.words.assign(inv.request.mr.begin(), inv.request.mr.begin() + inv.request.words);
      if (inv.caller && inv.caller->utcb()) {
        vq_utcb_t const* u = inv.caller->utcb();
        c.br0 = u->br[0];
        // Items follow the words in the caller's registers, two registers each: with 2 words, the
        // first item is in mr[2] and mr[3]. They are read from the UTCB because the request itself
        // is a different view of them.
        for (unsigned i = 0; i < inv.request.items; ++i)
          c.items.emplace_back(u->mr[inv.request.words + 2 * i], u->mr[inv.request.words + 2 * i + 1]);
      }
      // Recorded before the script runs; nth() counts on that.
      calls[name].push_back(c);
      return s ? s(inv, c) : answer(inv, 0);
    });
  }
  // How many requests of this operation the server saw before the current one.
  int nth(std::string const& name, unsigned op) const {
    // Starts at -1 because the current request is already in the list: the first one of an
    // operation gives 0. The name must have been called at least once, as at() throws otherwise.
    int n = -1;
    for (Call const& c : calls.at(name))
      n += c.op() == op;
    return n;
  }
  // Uses find, not at: a server that was never reached gives an empty list, which the case of the
  // missing name expects.
  std::vector<unsigned> ops(std::string const& name) const {
    std::vector<unsigned> out;
    if (auto p = calls.find(name); p != calls.end())
      for (Call const& c : p->second)
        out.push_back(c.op());
    return out;
  }

  std::map<std::string, std::vector<Call>> calls;

private:
  Simulator& sim_;
};

// A failed ASSERT leaves only this helper, and the calling test goes on. Both checks print the
// console, which shows how far the program came.
void expect_exit(Result const& r) {
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << "\n" << r.console;
  EXPECT_EQ(r.exit_status, 0) << r.console;
}

// Picks the trace records sent to one selector with one label, in the order of the trace. It
// serves destinations whose selector the test knows.
std::vector<Trace_record> to(Result const& r, Word dest, long label) {
  std::vector<Trace_record> out;
  for (auto const& t : r.trace)
    if (t.dest == dest && t.label == label)
      out.push_back(t);
  return out;
}
// Picks by the kind of the destination, for the region manager, whose selector the tests do not
// spell out.
std::vector<Trace_record> to_kind(Result const& r, std::string const& kind, long label) {
  std::vector<Trace_record> out;
  for (auto const& t : r.trace)
    if (t.dest_kind == kind && t.label == label)
      out.push_back(t);
  return out;
}

// Lower-case digits without a prefix, as the guest programs print their words.
std::string hex(Word w) {
  char b[24];
  std::snprintf(b, sizeof b, "%lx", (unsigned long)w);
  return b;
}

// ------------------------------------------------------------------ event ring

// The fake event source: get_buffer hands out the given dataspaces in turn, and every
// get_num_streams first lets `produce` write events into the ring.
struct Event_source {
  // One per get_buffer request, in order. A request beyond the last gets -12.
  std::vector<std::shared_ptr<Dataspace>> rings;
  // Gets the number of the round, from 0. May be empty if the events come from elsewhere, as in
  // the consumer test.
  std::function<void(int)> produce;

  Invoke_result operator()(Fakes& f, Invocation& inv, Call const& c) const {
    if (c.op() == 0) {
      int n = f.nth("ev", 0);
      if (n >= int(rings.size()))
        return answer(inv, -12);
      return answer(inv, 0, {}, {object(rings[std::size_t(n)])});
    }
    // Runs before the answer goes out, so the events are in the ring when the program continues.
    // get_num_streams thus serves the program as a signal for more events.
    if (c.op() == 1 && produce)
      produce(f.nth("ev", 1));
    return answer(inv, 0);
  }
};

// The fill byte matters: a ring full of 0xaa looks occupied, so time stamps read as 0 after the
// attach prove that the library cleared the slots.
std::shared_ptr<Dataspace> ring_ds(std::size_t size, std::uint8_t fill) {
  auto ds = Dataspace::create_anonymous(size);
  std::memset(ds->backing()->data(), fill, size);
  return ds;
}

// What an event source does: the payload first, the time stamp last.
void put_event(Dataspace& ds, unsigned slot, Word time, Word payload) {
  // A slot is three words, 24 bytes: time stamp, payload and the payload's complement. Slot 3
  // starts at byte 72.
  Word* w = reinterpret_cast<Word*>(ds.backing()->data() + 24 * slot);
  w[1] = payload;
  w[2] = ~payload;
  // A time stamp other than 0 marks the slot as filled. The release order makes the payload
  // visible before it; with the order reversed, a reader could take a slot with an old payload.
  __atomic_store_n(&w[0], time, __ATOMIC_RELEASE);
}
// Gives 0 for a slot that is free, and otherwise the time stamp of the event still in it.
Word slot_time(Dataspace const& ds, unsigned slot) {
  Word w;
  std::memcpy(&w, ds.backing()->data() + 24 * slot, 8);
  return w;
}

}  // namespace

// Follows one ring through attach, reading, wrapping, the callback loop and detach. Then it tries
// a dataspace too small for a slot and an invalid one. The second half finds the requests behind
// this in the trace.
TEST(PeriphEventRing, AttachesWholeSlotsReadsInOrderWrapsAndDetaches) {
  Simulator sim(Vqtest::guest("tests/libc/periph_event", {"ring"}));
  Fakes f(sim);
  // 100 bytes hold four slots of 24 and leave 4 bytes over; 20 bytes hold none, so that attach
  // succeeds with 0 slots.
  auto ring = ring_ds(100, 0xaa), tiny = ring_ds(20, 0xaa);
  Event_source src{{ring, tiny}, [&](int n) {
                     if (n == 0)
                       for (unsigned s = 0; s < 3; ++s)
                         put_event(*ring, s, 11 + s, 0xa0 + s);
                     // The reader has stopped at slot 3. Filling 3 and then 0 makes it go past the
                     // end of the ring, so it stops at 1.
                     if (n == 1) {
                       put_event(*ring, 3, 14, 0xa3);
                       put_event(*ring, 0, 15, 0xa0);
                     }
                     // These two are read through the callback loop, which leaves the reader at
                     // slot 3 again.
                     if (n == 2) {
                       put_event(*ring, 1, 16, 0xa1);
                       put_event(*ring, 2, 17, 0xa2);
                     }
                   }};
  // Wrapped in a lambda because the event source also needs the Fakes, to count the requests.
  f.add("ev", VQ_PROTO_EVENT, [&](Invocation& inv, Call const& c) { return src(f, inv, c); });
  Result r = sim.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "get_buffer 0\n"
            "attach 0 slots=4 current=first 1 attached=first 1 page-aligned 1\n"
            "times 0 0 0 0\n"
            "next null, current=0\n"  // a free slot: nothing, and no step
            "next slot=0 t=11 p=a0\nnext slot=1 t=12 p=a1\nnext slot=2 t=13 p=a2\nnext null, current=3\n"
            "next slot=3 t=14 p=a3\nnext slot=0 t=15 p=a0\nnext null, current=1\n"  // wrapped
            "event slot=1 t=16 p=a1\nevent slot=2 t=17 p=a2\n"
            "times 0 0 0 0\n"  // each event freed after its callback
            "current=3\n"
            "detach 0 zeroed 1 next (nil)\n"
            "detach-again 0\n"
            "get_buffer 0\n"
            "attach-tiny 0 slots=0 current=first 1 attached=first 1 page-aligned 1\n"
            "next-tiny (nil)\n"
            "detach-tiny 0\n"
            "attach-invalid -22 zeroed 1 next (nil)\n");
  // The four bytes behind the last whole slot are not touched.
  for (unsigned i = 96; i < 100; ++i)
    EXPECT_EQ(ring->backing()->data()[i], 0xaa) << i;

  auto const& ev = f.calls["ev"];
  ASSERT_GE(ev.size(), 1u);
  EXPECT_EQ(ev[0].words, (std::vector<Word>{0}));
  // The slot the program offered for the dataspace. The later requests to the dataspace and the
  // region manager are recognised by it.
  Word ds = ev[0].br0 & ~Word{0xfff};
  EXPECT_EQ(ev[0].br0, ds | 0x0a);

  // Attach: the dataspace's size, then the region manager with 0x20006, rights 5, offset 0,
  // alignment 12 and the client selector.
  auto info = to(r, ds, VQ_PROTO_DATASPACE);
  ASSERT_GE(info.size(), 1u);
  EXPECT_EQ(info[0].words, (std::vector<Word>{2}));
  // An ASSERT, since the next line reads ev[4], the second get_buffer.
  ASSERT_EQ(ev.size(), 5u);  // get_buffer, three rounds of events, get_buffer
  Word tiny_ds = ev[4].br0 & ~Word{0xfff};
  // The start-up of the C library attaches memory too: only the rings' requests count.
  std::vector<Trace_record> attaches, detaches;
  for (auto const& t : to_kind(r, "rm", VQ_PROTO_RM)) {
    // Only an attach of seven words has the client selector at its end; any other request gets 0
    // and matches neither ring.
    Word client = t.words.size() == 7 ? t.words[6] : 0;
    // The client selector tells the two rings apart. For the invalid dataspace it is not enough,
    // so a size of 0 is required as well.
    if (t.words.at(0) == 0 && (client == ds || client == tiny_ds || (client == Invalid && t.words[2] == 0)))
      attaches.push_back(t);
  }
  ASSERT_EQ(attaches.size(), 3u);
  // The size goes out as the dataspace reports it, 100 bytes, not rounded to a page. The 12 near
  // the end is an alignment of 2^12, which is why the console shows the ring page-aligned.
  EXPECT_EQ(attaches[0].words, (std::vector<Word>{0, 0, 100, 0x20006, 0, 12, ds}));
  ASSERT_EQ(attaches[0].items.size(), 1u);
  EXPECT_EQ(attaches[0].items[0].w0, 8u);
  EXPECT_EQ(attaches[0].items[0].w1, ds | 0x35);
  // The region manager chooses the address, so it is taken from the reply. The detach and unmap
  // requests below are found by it.
  Word start = attaches[0].reply_words.at(0), tiny_start = attaches[1].reply_words.at(0);
  EXPECT_EQ(attaches[1].words, (std::vector<Word>{0, 0, 20, 0x20006, 0, 12, tiny_ds}));
  // The invalid dataspace: no item, the invalid client selector.
  EXPECT_EQ(attaches[2].words, (std::vector<Word>{0, 0, 0, 0x20006, 0, 12, Invalid}));
  EXPECT_TRUE(attaches[2].items.empty());

  // Detach: the whole region at the ring's start, then its page unmapped from the own task;
  // the second detach of the same ring sends nothing.
  for (auto const& t : to_kind(r, "rm", VQ_PROTO_RM))
    if (t.words.at(0) == 1 && t.words.size() == 4 && (t.words[1] == start || t.words[1] == tiny_start))
      detaches.push_back(t);
  ASSERT_EQ(detaches.size(), 2u);
  EXPECT_EQ(detaches[0].words, (std::vector<Word>{1, start, 1, 2}));
  EXPECT_EQ(detaches[1].words, (std::vector<Word>{1, tiny_start, 1, 2}));
  std::vector<std::vector<Word>> unmaps;
  // Compares page numbers, because the low 12 bits of the third word carry the size and other
  // flags. The size is 12 << 6: one page of 2^12 bytes.
  for (auto const& t : to(r, Task_sel, VQ_PROTO_TASK))
    if (t.words.size() == 3 && t.words[0] == 1 && (t.words[2] >> 12 == start >> 12 || t.words[2] >> 12 == tiny_start >> 12))
      unmaps.push_back(t.words);
  EXPECT_EQ(unmaps, (std::vector<std::vector<Word>>{{1, 0x80000000, start | 12 << 6 | 0x17},
                                                    {1, 0x80000000, tiny_start | 12 << 6 | 0x17}}));
}

// The interrupt server drives this test: it turns down the first attempts to attach the thread,
// then fills the ring from its wait handler. Each wait shows whether its kind of answer makes the
// loop consume.
TEST(PeriphEventRing, ConsumerAttachesTheThreadThenConsumesAfterEachWakeUp) {
  Simulator sim(Vqtest::guest("tests/libc/periph_event", {"consumer"}));
  Fakes f(sim);
  // Starts zeroed, so the slots read as free before the first event is written.
  auto ring = ring_ds(100, 0);
  Event_source src{{ring}, {}};
  f.add("ev", VQ_PROTO_EVENT, [&](Invocation& inv, Call const& c) { return src(f, inv, c); });
  // Separate counters, because the two kinds of request differ in label and each has its own
  // sequence of answers.
  int binds = 0, waits = 0;
  f.add("irq", VQ_PROTO_IRQ, [&](Invocation& inv, Call const& c) {
    if (c.label == VQ_PROTO_IRQ_SENDER) {
      switch (binds++) {
      // The first four answers fail in four ways: an IPC error, a negative label, a positive label
      // and a reply with too many items. The program must report each as refused, and the fifth
      // attempt succeeds.
      case 0: return Invoke_result::ipc_error(VQ_IPC_ENOT_EXISTENT);
      case 1: return answer(inv, -5);
      case 2: return answer(inv, 1);
      case 3:
        inv.reply.tag_items_override = 32;  // more items than the registers hold
        return answer(inv, 0);
      default: return answer(inv, 0);
      }
    }
    switch (waits++) {
    case 0:
      // Two events for a single wake-up: the loop has to read until the ring is empty, not once
      // per interrupt.
      put_event(*ring, 0, 21, 0xa0);
      put_event(*ring, 1, 22, 0xa1);
      return answer(inv, 0);
    case 1:  // a failed wait: the new event waits for the next wake-up
      // Nothing may be consumed after this failed wait. The event shows up after the next one,
      // which writes no event itself.
      put_event(*ring, 2, 23, 0xa2);
      return Invoke_result::ipc_error(VQ_IPC_RCVTIMEOUT);
    case 2:  // a refusal is no IPC failure: consume
      return answer(inv, -22);
    default:
      // Slots 3 and 0 make the loop wrap. The last payload is the one the program ends on; without
      // it the loop would wait again.
      put_event(*ring, 3, 24, 0xa3);
      put_event(*ring, 0, 25, 0xdead);  // the program stops at this one
      return answer(inv, 0);
    }
  });
  Result r = sim.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "attach 0 slots=4 current=first 1 attached=first 1 page-aligned 1\n"
            "invalid thread: returned\n"
            "attach 1 refused: returned\n"
            "attach 2 refused: returned\n"
            "attach 3 refused: returned\n"
            "attach 4 refused: returned\n"
            "event slot=0 t=21 p=a0\nevent slot=1 t=22 p=a1\n"
            "event slot=2 t=23 p=a2\n"
            "event slot=3 t=24 p=a3\nevent slot=0 t=25 p=dead\nstop\n");
  // Freed after their callbacks; the last one's callback never returned.
  EXPECT_EQ(slot_time(*ring, 1), 0u);
  EXPECT_EQ(slot_time(*ring, 2), 0u);
  EXPECT_EQ(slot_time(*ring, 3), 0u);
  // Slot 0 was used twice. Event 21 was freed, but event 25 stays, as the program ended inside its
  // callback before the slot could be cleared.
  EXPECT_EQ(slot_time(*ring, 0), 25u);

  // The invalid thread made no request; each attach names the thread with rights 4.
  auto const& irq = f.calls["irq"];
  // Five attempts to attach and four waits. The call with the invalid thread would make it ten.
  ASSERT_EQ(irq.size(), 9u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(irq[i].label, VQ_PROTO_IRQ_SENDER);
    EXPECT_EQ(irq[i].words, (std::vector<Word>{0x10, 0}));
    ASSERT_EQ(irq[i].items.size(), 1u);
    EXPECT_EQ(irq[i].items[0], (std::pair<Word, Word>{8, Main_thread | 0x34}));
  }
  for (int i = 5; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(irq[i].label, VQ_PROTO_IRQ);
    EXPECT_EQ(irq[i].words, (std::vector<Word>{4}));
    EXPECT_EQ(irq[i].br0, 0u);
  }
  // The interrupt was added second, so it sits one slot after the first fake, and selectors of
  // neighbouring slots differ by 0x1000.
  auto waits_seen = to(r, First_fake + 0x1000, VQ_PROTO_IRQ);
  ASSERT_EQ(waits_seen.size(), 4u);
  EXPECT_EQ(waits_seen[0].op, "call");
  EXPECT_EQ(waits_seen[0].timeout, 0u);
}

TEST(PeriphEvent, StreamQueriesSendTheirLayoutsAndCopyTheRecords) {
  Simulator sim(Vqtest::guest("tests/libc/periph_event", {"streams"}));
  Fakes f(sim);
  // Consecutive values, so a printed field gives away its offset: with base 0x100 and 23 words,
  // the last word is 0x116, and the program must print exactly that.
  auto words = [](unsigned n, Word base) {
    std::vector<Word> w;
    for (unsigned i = 0; i < n; ++i)
      w.push_back(base + i);
    return w;
  };
  f.add("ev", VQ_PROTO_EVENT, [&](Invocation& inv, Call const& c) {
    int n = f.nth("ev", c.op());
    switch (c.op()) {
    // The second answer is for the last line of the console, where the refusal has to come through
    // as the result.
    case 1: return n == 0 ? answer(inv, 2) : answer(inv, -19);
    case 2: return answer(inv, 0, words(n == 0 ? 23 : 22, 0x100));  // 184 bytes, then 8 short
    case 3: return answer(inv, 0, words(23, 0x300));
    case 5: return answer(inv, 0, words(9, 0x500));
    case 4: {
      // A count and then three words per axis: 2 axes make 6 words, 4 axes make 12. The program
      // asks for three, so the second answer may fill words 0x400 to 0x408 and nothing after them;
      // the unchanged e pattern in the output shows that.
      std::vector<Word> w = words(n == 0 ? 6 : 12, 0x400);
      w.insert(w.begin(), n == 0 ? 2 : 4);
      return answer(inv, 0, w);
    }
    }
    // An operation the script does not know fails, so a wrong operation number shows in the
    // console as well as in the list of requests.
    return answer(inv, -38);
  });
  Result r = sim.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "num_streams 2\n"
            "stream_info 0 100 116\n"
            "stream_info-short -1001 0 0\n"
            "stream_info_for_id 0 300\n"
            "stream_state_for_id 0 500 508\n"
            "axis_info 0 400 405 eeeeeeeeeeeeeeee\n"
            "axis_info-more 0 408 eeeeeeeeeeeeeeee\n"  // four sent, room for three
            "num_streams-refused -19\n");
  std::vector<std::vector<Word>> sent;
  for (Call const& c : f.calls["ev"])
    sent.push_back(c.words);
  // A 32-bit index shares the word with the operation, as in op32(2, 1), while the ids take a word
  // of their own. The three axes 1, 2, 3 are packed two to a word after their count, which leaves
  // the last word half empty.
  EXPECT_EQ(sent, (std::vector<std::vector<Word>>{{1},
                                                 {op32(2, 1)},
                                                 {op32(2, 1)},
                                                 {3, 0x77},
                                                 {5, 0x78},
                                                 {4, 0x66, 3, op32(1, 2), 3},
                                                 {4, 0x66, 3, op32(1, 2), 3},
                                                 {1}}));
}

// ------------------------------------------------------------------ graphics output

namespace {

constexpr Word Fb = First_fake;
constexpr std::uint8_t Pixel_desc[8] = {8, 16, 8, 8, 8, 0, 0, 0};

// Builds the 40-byte screen record: two 8-byte sizes, three 32-bit fields from offset 16, eight
// bytes at 28 and one byte at 36. The data ends at byte 37, which rounds up to five words.
std::vector<Word> screen_reply(Word w, Word h, std::uint32_t flags, std::uint8_t bpp) {
  Message m;
  m.put<std::uint64_t>(0, w);
  m.put<std::uint64_t>(8, h);
  m.put<std::uint32_t>(16, flags);
  m.put<std::uint32_t>(20, 1);
  m.put<std::uint32_t>(24, 2);
  std::memcpy(m.bytes() + 28, Pixel_desc, 8);
  m.bytes()[36] = bpp;
  m.words = 5;
  return {m.mr.begin(), m.mr.begin() + 5};
}

// Builds the 72-byte view record: seven words, eight bytes at offset 56, one byte at 64 and the
// 32-bit buffer index at 68. Negative positions go through Word, so -1 is sent as all ones.
std::vector<Word> view_reply(Word flags, long x, long y, long w, long h, Word bofs, Word bpl, std::uint8_t bpp,
                             std::uint32_t buffer) {
  Message m;
  Word v[7] = {flags, Word(x), Word(y), Word(w), Word(h), bofs, bpl};
  std::memcpy(m.bytes(), v, sizeof v);
  std::memcpy(m.bytes() + 56, Pixel_desc, 8);
  m.bytes()[64] = bpp;
  m.put<std::uint32_t>(68, buffer);
  return {m.mr.begin(), m.mr.begin() + 9};
}

}  // namespace

TEST(PeriphGoos, FlatFunctionsSendTheirLayoutsAndFillHandles) {
  Simulator sim(Vqtest::guest("tests/libc/periph_video", {"goos"}));
  Fakes f(sim);
  // Different sizes, 4096 and 12288, so the console shows which of the two buffers arrived in
  // which slot.
  auto static_buffer = Dataspace::create_anonymous(4096), new_buffer = Dataspace::create_anonymous(0x3000);
  // Each field has a value of its own, with a negative x, so a swapped or unsigned field would
  // show in the printed record.
  std::vector<Word> vinfo = view_reply(0x13, -1, 2, 640, 480, 0x100, 2560, 4, 9);
  f.add("fb", VQ_PROTO_GOOS, [&](Invocation& inv, Call const& c) {
    int n = f.nth("fb", c.op());
    switch (c.op()) {
    case 0: {
      // The first screen answer is complete. From the second on it lacks its last word, and the
      // program must get -1001 for it.
      auto w = screen_reply(640, 480, 4, 4);
      if (n > 0)
        w.resize(4);  // 32 bytes of 40
      return answer(inv, 0, w);
    }
    case 1: return answer(inv, 0, {}, {object(static_buffer)});
    // The label is the index of the new buffer, and the capability travels as an item in the same
    // reply.
    case 2: return answer(inv, 7, {}, {object(new_buffer)});
    // A label that is not negative is the new view's index. The refusal that follows must leave
    // the handle as the program had set it.
    case 3: return answer(inv, n == 0 ? 5 : -12);
    // The second record is one word short, which must be refused as a whole.
    case 6: return answer(inv, 0, n == 0 ? vinfo : std::vector<Word>(vinfo.begin(), vinfo.end() - 1));
    }
    return answer(inv, 0);
  });
  Result r = sim.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "info 0 640x480 flags=4 views=1 buffers=2 bpp=4\n"
            "info-short -1001\n"
            "get_static_buffer 0 size=4096\n"
            "create_buffer 7 size=12288\n"
            "create_view 5 goos=" + hex(Fb) + " idx=5\n"
            "create_view-refused -12 goos=1 idx=2\n"  // the handle is left alone
            "get_view 0 goos=" + hex(Fb) + " idx=3\n"
            "get_view-invalid -22 goos=fffffffffffff800 idx=-1\n"
            "view_info 0 flags=13 pos=-1,2 size=640x480 bofs=100 bpl=2560 bpp=4 buffer=9\n"
            "view_info-short -1001\n"
            "view_set_info 0\nview_set_viewport 0\nview_stack 0\nview_stack-pivot 0\n"
            "view_refresh 0\nrefresh 0\ndelete_buffer 0\ndelete_view 0\n");

  auto const& fb = f.calls["fb"];
  // Set-info sends the nine words back just as view_info received them, behind a word with the
  // operation and view index 5. Expecting the same vector checks that no field is lost on the way
  // in or out.
  std::vector<Word> set_info{op32(7, 5)};
  set_info.insert(set_info.end(), vinfo.begin(), vinfo.end());
  std::vector<std::vector<Word>> sent;
  for (Call const& c : fb)
    sent.push_back(c.words);
  // get_view and its invalid variant have no entry here: they fill the handle without asking the
  // server. Viewport sends the full record too, with 0 for the fields it does not set.
  EXPECT_EQ(sent, (std::vector<std::vector<Word>>{
                      {0},
                      {0},
                      {op32(1, 2)},
                      {2, 0x3000},
                      {3},
                      {3},
                      {op32(6, 5)},
                      {op32(6, 5)},
                      set_info,  // the record as view_info brought it
                      {op32(7, 5), 0x12, Word(-3), 4, 640, 480, 0x100, 0, 0, 0},
                      {op32(8, 5), op32(0xffffffff, 1)},  // no pivot, behind
                      {op32(8, 5), 3},
                      {op32(9, 5), op32(1, 2), op32(3, 4)},
                      {op32(10, 5), op32(6, 7), 8},
                      {op32(4, 7)},
                      {op32(5, 5)},
                  }));
  // The buffers arrive in the slots the program named.
  ASSERT_EQ(fb.size(), 16u);
  EXPECT_EQ(fb[2].br0 & 0xfff, 0x0au);
  EXPECT_EQ(fb[3].br0 & 0xfff, 0x0au);
  // The static and the created buffer must go to two slots, or the second would replace the first.
  EXPECT_NE(fb[2].br0, fb[3].br0);
  // Creating a view returns just an index, so no receive slot is offered.
  EXPECT_EQ(fb[4].br0, 0u);
}

namespace {

// The frame-buffer object against the fake graphics server "fb" (and a namespace "ns" in
// front of it for names of two components). The screen is 64x32 with 4 bytes per pixel;
// static view 0 shows static buffer 2; a created view is 3, a created buffer 9.
struct Fb_case {
  char const* name;
  std::vector<std::string> args;  // after "fb": the name, "exhaust"
  std::uint32_t screen_flags;     // 4: views by the client
  Word view_flags;                // 1: the view takes a buffer of the client's
  int fail_op;                    // this operation fails (-1: none) ...
  long fail_label;                // ... with this label, or short (0) or with 32 items (1)
  std::vector<unsigned> ops;      // every request the server saw, destroy's included
  std::string console;            // {buf} and {goos}: the slots the program named
};
// Lets GoogleTest print the name of a case instead of its raw bytes.
void PrintTo(Fb_case const& c, std::ostream* os) { *os << c.name; }

struct Fb_run {
  Result r;
  Fakes* f;
  std::shared_ptr<Dataspace> buffer;
  // Stay Invalid if the set-up fails before it offers a slot. The servers learn these values from
  // the caller's first receive buffer.
  Word buf = Invalid, goos = Invalid;  // slots as the servers saw them
};

// Shared by the table of cases and the word-by-word test. The handlers refer to the case and the
// Fakes by reference, so both must outlive the run, which happens inside this function.
Fb_run run_fb(Fb_case const& c, Fakes& f, Simulator& sim) {
  Fb_run out;
  out.f = &f;
  // 8192 bytes are exactly the screen: 64 x 32 pixels of 4 bytes.
  out.buffer = Dataspace::create_anonymous(8192);
  auto buffer = out.buffer;
  std::shared_ptr<Fake_server> fb;
  auto reply = [&f, &c, buffer](Invocation& inv, unsigned op) {
    switch (op) {
    case 0: return answer(inv, 0, screen_reply(64, 32, c.screen_flags, 4));
    case 1: return answer(inv, 0, {}, {object(buffer)});
    case 2: return answer(inv, 9, {}, {object(buffer)});
    case 3: return answer(inv, 3);
    case 6: {
      // The view is asked for its record twice: during set-up, and again by the program after
      // set_info. The second answer names the new buffer 9, but only for a view that takes the
      // client's buffer; any other keeps showing buffer 2.
      bool set = f.nth("fb", 6) > 0 && (c.view_flags & 1);  // after set_info
      return answer(inv, 0, view_reply(c.view_flags, 0, 0, 64, 32, 0, 256, 4, set ? 9 : 2));
    }
    }
    return answer(inv, 0);
  };
  fb = f.add("fb", VQ_PROTO_GOOS, [&f, &c, reply](Invocation& inv, Call const& call) {
    unsigned op = call.op();
    // Only the first request of the chosen operation fails. A later one, such as the program's own
    // view_info, gets the normal answer.
    bool first = f.nth("fb", op) == 0;
    if (int(op) != c.fail_op || !first)
      return reply(inv, op);
    if (c.fail_label < 0)
      return answer(inv, c.fail_label);
    // Builds the correct reply first and then damages it, so the short or overfull reply differs
    // from a good one in just that point.
    Invoke_result res = reply(inv, op);
    if (c.fail_label == 1)
      inv.reply.tag_items_override = 32;
    else
      inv.reply.words -= 1;
    return res;
  });
  // Hands out the fb server for whatever name it is asked. It is added after fb, so fb keeps the
  // first slot, printed as d000.
  f.add("ns", VQ_PROTO_NAMESPACE, [fb](Invocation& inv, Call const&) { return answer(inv, 0, {}, {object(fb)}); });
  out.r = sim.run();
  // Operations 1 and 2 are the ones that receive a buffer, so their receive slot is the one the
  // program set aside for it. The rights and flags in the low bits are cut off.
  for (Call const& call : f.calls["fb"])
    if (call.op() == 1 || call.op() == 2)
      out.buf = call.br0 & ~Word{0xfff};
  for (Call const& call : f.calls["ns"])
    out.goos = call.br0 & ~Word{0xfff};
  return out;
}

// Puts the slots seen in this run into the expected text, as they are not known beforehand. The
// inner loop replaces each occurrence and ends because the inserted digits contain no key.
std::string fill(std::string s, Fb_run const& run) {
  for (auto [key, v] : {std::pair<char const*, Word>{"{buf}", run.buf}, {"{goos}", run.goos}})
    for (std::size_t p; (p = s.find(key)) != std::string::npos;)
      s.replace(p, std::strlen(key), hex(v));
  return s;
}

class PeriphFb : public ::testing::TestWithParam<Fb_case> {};

}  // namespace

TEST_P(PeriphFb, SetsUpFromTheEnvironmentAndDestroysWhatItCreated) {
  Fb_case const& c = GetParam();
  std::vector<std::string> args{"fb"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Simulator sim(Vqtest::guest("tests/libc/periph_video", args));
  Fakes f(sim);
  Fb_run run = run_fb(c, f, sim);
  expect_exit(run.r);
  EXPECT_EQ(run.r.console, fill(c.console, run));
  // The order of the requests is part of the check, down to the deletes at the end. An operation
  // that failed must not be followed by further set-up steps.
  EXPECT_EQ(f.ops("fb"), c.ops);
}

// The printed flags explain the deletes at the end of each list. Bit 0 stands for a buffer that
// was created (operation 4 deletes it) and bit 1 for a created view (operation 5).
// ClientViewAndBuffer has flags 7 and ends in 5, 4: the view goes before the buffer it shows.
// StaticViewOwnBuffer has 5 and ends in 4; ViewInfoShort has 6 and ends in 5. After a failure,
// only what was already created is deleted.
INSTANTIATE_TEST_SUITE_P(
    Periph, PeriphFb,
    ::testing::Values(
        Fb_case{"StaticViewAndBuffer", {"fb"}, 0, 0, -1, 0, {0, 6, 1, 6, 9},
                "setup 0 goos=d000 view=d000/0 buffer={buf} flags=4 buffer_index=2\n"
                "view_info 0 size=64x32 bpl=256 buffer=2\nattach_buffer ok aligned-2M 1\ndetach 0\nrefresh 0\n"
                "destroyed: buffer slot free, goos slot kept\n"},  // an environment entry is no slot of ours
        Fb_case{"ClientViewAndBuffer", {"fb"}, 4, 1, -1, 0, {0, 3, 6, 2, 7, 8, 6, 9, 5, 4},
                "setup 0 goos=d000 view=d000/3 buffer={buf} flags=7 buffer_index=9\n"
                "view_info 0 size=64x32 bpl=256 buffer=9\nattach_buffer ok aligned-2M 1\ndetach 0\nrefresh 0\n"
                "destroyed: buffer slot free, goos slot kept\n"},
        Fb_case{"StaticViewOwnBuffer", {"fb"}, 0, 1, -1, 0, {0, 6, 2, 7, 8, 6, 9, 4},
                "setup 0 goos=d000 view=d000/0 buffer={buf} flags=5 buffer_index=9\n"
                "view_info 0 size=64x32 bpl=256 buffer=9\nattach_buffer ok aligned-2M 1\ndetach 0\nrefresh 0\n"
                "destroyed: buffer slot free, goos slot kept\n"},
        Fb_case{"NameThroughANamespace", {"ns/fb"}, 0, 0, -1, 0, {0, 6, 1, 6, 9},
                "setup 0 goos={goos} view={goos}/0 buffer={buf} flags=4 buffer_index=2\n"
                "view_info 0 size=64x32 bpl=256 buffer=2\nattach_buffer ok aligned-2M 1\ndetach 0\nrefresh 0\n"
                "destroyed: buffer slot free, goos slot free\n"},
        Fb_case{"NameMissing", {"nope"}, 0, 0, -1, 0, {},
                "setup -2 goos=fffffffffffffffe view=fffffffffffff800/-1 buffer=fffffffffffff800 flags=0 "
                "buffer_index=0\nattach_buffer null\ndestroyed: buffer slot none\n"},
        Fb_case{"InfoShort", {"fb"}, 0, 0, 0, 0, {0},
                "setup -1001 goos=d000 view=fffffffffffff800/-1 buffer=fffffffffffff800 flags=4 buffer_index=0\n"
                "attach_buffer null\ndestroyed: buffer slot none, goos slot kept\n"},
        Fb_case{"InfoWithTooManyItems", {"fb"}, 0, 0, 0, 1, {0},
                "setup -1001 goos=d000 view=fffffffffffff800/-1 buffer=fffffffffffff800 flags=4 buffer_index=0\n"
                "attach_buffer null\ndestroyed: buffer slot none, goos slot kept\n"},
        Fb_case{"CreateViewRefused", {"fb"}, 4, 1, 3, -12, {0, 3},
                "setup -12 goos=d000 view=fffffffffffff800/-1 buffer=fffffffffffff800 flags=4 buffer_index=0\n"
                "attach_buffer null\ndestroyed: buffer slot none, goos slot kept\n"},
        Fb_case{"ViewInfoShort", {"fb"}, 4, 1, 6, 0, {0, 3, 6, 5},
                "setup -1001 goos=d000 view=d000/3 buffer=fffffffffffff800 flags=6 buffer_index=0\n"
                "attach_buffer null\ndestroyed: buffer slot none, goos slot kept\n"},
        Fb_case{"NoFreeSlot", {"fb", "exhaust"}, 0, 0, -1, 0, {0, 6},
                "setup -12 goos=d000 view=d000/0 buffer=fffffffffffff800 flags=4 buffer_index=0\n"
                "attach_buffer null\ndestroyed: buffer slot none, goos slot kept\n"},
        Fb_case{"StaticBufferRefused", {"fb"}, 0, 0, 1, -2, {0, 6, 1},
                "setup -2 goos=d000 view=d000/0 buffer={buf} flags=4 buffer_index=2\n"
                "attach_buffer null\ndestroyed: buffer slot free, goos slot kept\n"},
        Fb_case{"CreateBufferRefused", {"fb"}, 4, 1, 2, -12, {0, 3, 6, 2, 5},
                "setup -12 goos=d000 view=d000/3 buffer={buf} flags=6 buffer_index=0\n"
                "attach_buffer null\ndestroyed: buffer slot free, goos slot kept\n"},
        Fb_case{"SetInfoRefused", {"fb"}, 4, 1, 7, -22, {0, 3, 6, 2, 7, 5, 4},
                "setup -22 goos=d000 view=d000/3 buffer={buf} flags=7 buffer_index=9\n"
                "attach_buffer ok\ndestroyed: buffer slot free, goos slot kept\n"},
        Fb_case{"StackRefused", {"fb"}, 4, 1, 8, -1, {0, 3, 6, 2, 7, 8, 5, 4},
                "setup -1 goos=d000 view=d000/3 buffer={buf} flags=7 buffer_index=9\n"
                "attach_buffer ok\ndestroyed: buffer slot free, goos slot kept\n"}),
    [](auto const& i) { return std::string(i.param.name); });

// The client-view set-up word by word: the buffer sized from the screen, the view told to
// show it across the whole screen, stacked at the back; the buffer attached 2 MiB aligned.
TEST(PeriphFbWords, ClientViewSetUpAttachRefreshAndDestroy) {
  // No operation fails, and the lists are empty because this test compares full words instead of
  // the ops and the console.
  Fb_case c{"", {"fb"}, 4, 1, -1, 0, {}, ""};
  Simulator sim(Vqtest::guest("tests/libc/periph_video", {"fb", "fb"}));
  Fakes f(sim);
  Fb_run run = run_fb(c, f, sim);
  expect_exit(run.r);
  // Eight bytes copied into one word, as they lie in the message, to compare with a whole
  // register.
  Word pixel;
  std::memcpy(&pixel, Pixel_desc, 8);
  std::vector<std::vector<Word>> sent;
  for (Call const& call : f.calls["fb"])
    sent.push_back(call.words);
  // The buffer size 4 * 64 * 32 is computed from the screen reply. In the view record, op32(4, 9)
  // joins the pixel size at byte 64 with buffer index 9 at byte 68, and the line length of 256 is
  // 64 pixels of 4 bytes.
  EXPECT_EQ(sent, (std::vector<std::vector<Word>>{
                      {0},
                      {3},
                      {op32(6, 3)},
                      {2, 4 * 64 * 32},
                      {op32(7, 3), 1, 0, 0, 64, 32, 0, 256, pixel, op32(4, 9)},
                      {op32(8, 3), op32(0xffffffff, 1)},
                      {op32(6, 3)},
                      {op32(9, 3), op32(1, 2), op32(30, 40)},
                      {op32(5, 3)},
                      {op32(4, 9)},
                  }));
  EXPECT_EQ(f.calls["fb"][3].br0, run.buf | 0x0a);
  // The buffer through the environment's region manager: 0x20006, alignment 21, and the
  // capability with the write right, without which the writable attach is refused.
  std::vector<Trace_record> attaches;
  // The program attaches other memory as well, so the request is picked by the buffer's selector
  // in the last word.
  for (auto const& t : to_kind(run.r, "rm", VQ_PROTO_RM))
    if (t.words.at(0) == 0 && t.words.size() == 7 && t.words[6] == run.buf)
      attaches.push_back(t);
  ASSERT_EQ(attaches.size(), 1u);
  EXPECT_EQ(attaches[0].words, (std::vector<Word>{0, 0, 8192, 0x20006, 0, 21, run.buf}));
  ASSERT_EQ(attaches[0].items.size(), 1u);
  EXPECT_EQ(attaches[0].items[0].w1, run.buf | 0x35);
  // What the program wrote through the attachment is in the server's buffer.
  for (unsigned i = 0; i < 16; ++i)
    EXPECT_EQ(run.buffer->backing()->data()[i], 0xc0 + i) << i;
}

// ------------------------------------------------------------------ inhibitors, DMA spaces, debug objects

namespace {

// The n bytes of s as they lie in a message word, the rest zero. n must be at most 8 and includes
// the terminator where one is expected: "lock" takes 5.
Word text_word(char const* s, std::size_t n) {
  Word w = 0;
  std::memcpy(&w, s, n);
  return w;
}

}  // namespace

// The server's replies hold an id, a byte count and the name. They go from a complete one through
// a name without terminator and an empty one to replies cut short, and the program has to survive
// each with a terminated name or an error.
TEST(PeriphInhibitor, ReasonsTravelTerminatedAndNamesComeBackCutAndTerminated) {
  Simulator sim(Vqtest::guest("tests/libc/periph_misc", {"inhibitor"}));
  Fakes f(sim);
  f.add("inh", VQ_PROTO_INHIBITOR, [&](Invocation& inv, Call const& c) {
    // Acquire and release simply succeed; only operation 2, the question for the next lock, is
    // scripted.
    if (c.op() != 2)
      return answer(inv, 0);
    Word lock = text_word("lock", 5);
    switch (f.nth("inh", 2)) {
    case 0: return answer(inv, 0, {9, 5, lock});
    // The same name as before, but the program offers less room: it gets "lo" with a terminator,
    // and the byte behind stays x.
    case 1: return answer(inv, 0, {10, 5, lock});
    case 2: return answer(inv, 0, {11, 4, text_word("abcd", 4)});  // no terminator of its own
    // A count of 0 is an error, as a name has at least its terminator. The id has arrived by then
    // and is kept, while the name buffer is not written.
    case 3: return answer(inv, 0, {12, 0});
    case 4: return answer(inv, 0, {13});
    case 5: return answer(inv, 0, {14, 100, lock});  // more bytes than the reply holds
    // The refusal brings no id, so the program still shows 14 from the answer before.
    default: return answer(inv, -2);
    }
  });
  Result r = sim.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "acquire-empty 0\nacquire-null 0\nacquire 0\nacquire-479 0\n"
            "acquire-480 -1002\n"  // 481 bytes with the terminator: nothing sent
            "release 0\n"
            "next 0 id=9 name='lock'\n"
            "next-cut 0 id=10 name='lo' after=x\n"
            "next-unterminated 0 id=11 name='abc'\n"
            "next-no-name -1001 id=12 first=x\n"
            "next-short -1001\n"
            "next-overlong -1001\n"
            "next-refused -2 id=14\n");
  auto const& inh = f.calls["inh"];
  // Four acquires, one release and seven questions for the next lock. The acquire with 480
  // characters is refused before anything is sent.
  ASSERT_EQ(inh.size(), 12u);
  // Bytes behind an array's last element carry no meaning: only the counted ones are compared.
  auto counted = [](std::vector<Word> w) {
    // The third word is the byte count. For 6 bytes the mask keeps the low 6 of the last word. A
    // multiple of 8 is left out, because the word is then full and the mask would be 0 and erase
    // it.
    if (w.size() >= 3 && w[2] % 8)
      w.back() &= (Word{1} << 8 * (w[2] % 8)) - 1;
    return w;
  };
  // An empty reason and a null one look the same on the wire: one byte, the terminator.
  EXPECT_EQ(counted(inh[0].words), (std::vector<Word>{0, 7, 1, 0}));
  EXPECT_EQ(counted(inh[1].words), (std::vector<Word>{0, 7, 1, 0}));
  EXPECT_EQ(counted(inh[2].words), (std::vector<Word>{0, 8, 6, text_word("video", 6)}));
  // An ASSERT because word 62 is read below. 479 characters and the terminator make 480 bytes, or
  // 60 words, behind the three words in front.
  ASSERT_EQ(inh[3].words.size(), 63u);  // count 480, the bytes up to the last register
  EXPECT_EQ(inh[3].words[1], 9u);
  EXPECT_EQ(inh[3].words[2], 480u);
  // The last word holds the final seven characters and the terminator, so the longest reason still
  // travels terminated.
  EXPECT_EQ(inh[3].words[62], text_word("rrrrrrr", 8));
  EXPECT_EQ(inh[4].words, (std::vector<Word>{1, 7}));
  std::vector<Word> ids;
  for (std::size_t i = 5; i < inh.size(); ++i) {
    ASSERT_EQ(inh[i].words.size(), 2u);
    EXPECT_EQ(inh[i].words[0], 2u);
    ids.push_back(inh[i].words[1]);
  }
  EXPECT_EQ(ids, (std::vector<Word>{7, 9, 10, 11, 12, 13, 14}));  // each answer's id goes next
}

TEST(PeriphDma, MapUnmapAssociateAndDisassociate) {
  Simulator sim(Vqtest::guest("tests/libc/periph_misc", {"dma"}));
  Fakes f(sim);
  f.add("dma", VQ_PROTO_DMA_SPACE, [&](Invocation& inv, Call const& c) {
    // The first map gets a size and an address. The second gets the size alone, so the program
    // must report an error although one of its results was already updated.
    if (c.op() == 0)
      return f.nth("dma", 0) == 0 ? answer(inv, 0, {0x1800, 0xd0000000}) : answer(inv, 0, {0x1000});
    return answer(inv, 0);
  });
  Result r = sim.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "map 0 size=1800 addr=d0000000\n"
            "map-invalid -1003 size=2000\n"  // nothing sent
            "map-short -1001 size=1000\n"    // the size came, the address did not
            "unmap 0\nassociate 0\nassociate-none 0\ndisassociate 0\n");
  auto const& dma = f.calls["dma"];
  // Seven calls by the program but six requests: the map with the invalid capability fails before
  // it is sent, and its size stays 2000 in the console.
  ASSERT_EQ(dma.size(), 6u);
  EXPECT_EQ(dma[0].words, (std::vector<Word>{0, 0x1000, 0x2000, 3, 1}));
  // The source keeps its rights and map flags (bits 0-7); bits 8-10 are cleared.
  EXPECT_EQ(dma[0].items, (std::vector<std::pair<Word, Word>>{{0xf8, Log_sel | 0x35}}));
  // This is the short map, since the invalid one left no record. Its source offset and both
  // attribute words are 0.
  EXPECT_EQ(dma[1].words, (std::vector<Word>{0, 0, 0x2000, 0, 0}));
  EXPECT_EQ(dma[1].items, (std::vector<std::pair<Word, Word>>{{8, Log_sel | 0x30}}));
  EXPECT_EQ(dma[2].words, (std::vector<Word>{1, 0xd0000000, 0x1800, 3, 2}));
  EXPECT_EQ(dma[3].words, (std::vector<Word>{2, 6}));
  EXPECT_EQ(dma[3].items, (std::vector<std::pair<Word, Word>>{{8, Task_sel | 0x35}}));
  // The same words as for the associate with a task; the missing item is the only difference.
  EXPECT_EQ(dma[4].words, (std::vector<Word>{2, 6}));
  EXPECT_TRUE(dma[4].items.empty());
  EXPECT_EQ(dma[5].words, (std::vector<Word>{3}));
}

TEST(PeriphDebugObj, TheFunctionIsTheWholeWordAndTheLabelTheResult) {
  Simulator sim(Vqtest::guest("tests/libc/periph_misc", {"debug"}));
  Fakes f(sim);
  // The request is already recorded when this runs, so a size of 1 means the first call. A
  // positive label has to come back as a result, not as an error.
  f.add("dbg", VQ_PROTO_DEBUG,
        [&](Invocation& inv, Call const&) { return answer(inv, f.calls["dbg"].size() == 1 ? 17 : -38); });
  Result r = sim.run();
  expect_exit(r);
  EXPECT_EQ(r.console, "debug 17\ndebug-refused -38\ndebug-invalid -2004\n");
  auto const& dbg = f.calls["dbg"];
  // The call on the invalid capability returns -2004 without reaching the server.
  ASSERT_EQ(dbg.size(), 2u);
  EXPECT_EQ(dbg[0].label, VQ_PROTO_DEBUG);
  // The function number fills the whole word; it is not packed with an operation as in the other
  // protocols.
  EXPECT_EQ(dbg[0].words, (std::vector<Word>{0x1234}));
  EXPECT_EQ(dbg[1].words, (std::vector<Word>{0}));
  EXPECT_TRUE(dbg[0].items.empty());
}

// ------------------------------------------------------------------ what libc.so exports

TEST(PeriphExports, EveryFlatFunctionIsInLibcSo) {
  // Reads the symbol table of the built library, which finds a missing export even if no guest
  // program calls the function.
  auto syms = Vqtest::read_dynsym(VQ_ROM "/libc.so");
  // Stops here if the file cannot be read, instead of reporting each name as missing.
  ASSERT_TRUE(syms.ok);
  for (char const* name : {
           "orvel_video_goos_info", "orvel_video_goos_get_static_buffer", "orvel_video_goos_create_buffer",
           "orvel_video_goos_create_view", "orvel_video_goos_delete_buffer", "orvel_video_goos_delete_view",
           "orvel_video_goos_get_view", "orvel_video_goos_refresh", "orvel_video_view_get_info",
           "orvel_video_view_set_info", "orvel_video_view_set_viewport", "orvel_video_view_stack",
           "orvel_video_view_refresh", "orvel_event_get_buffer", "orvel_event_get_num_streams",
           "orvel_event_get_stream_info", "orvel_event_get_stream_info_for_id", "orvel_event_get_axis_info",
           "orvel_event_buffer_attach", "orvel_event_buffer_detach", "orvel_event_buffer_next", "orvel_event_free",
           "orvel_event_buffer_consumer_foreach_available_event", "orvel_event_buffer_consumer_process",
           "orvel_inhibitor_acquire", "orvel_inhibitor_release", "orvel_inhibitor_next_lock_info",
           "orvel_dma_space_map", "orvel_dma_space_unmap", "orvel_dma_space_associate",
           "orvel_dma_space_disassociate", "orvel_debug_obj_debug", "orvel_util_video_goos_fb_setup_name",
           "orvel_util_video_goos_fb_view_info", "orvel_util_video_goos_fb_attach_buffer",
           "orvel_util_video_goos_fb_refresh", "orvel_util_video_goos_fb_destroy", "orvel_util_video_goos_fb_buffer",
           "orvel_util_video_goos_fb_goos"})
    EXPECT_TRUE(syms.defined.count(name)) << name;
}
