// The runtime services client in a guest (tests/guest/client_cases.cc and, for the loader's
// set, client_loader_cases.cc) against scripted servers: environment lookups by path, the
// namespace walk and its retry schedule, dataspace blocks, region-manager attach and detach,
// the detach-result loop, log chunks, memory allocation, the diagnostic channels, kernel-user
// memory, the parent and the flat functions. Each case checks what the guest printed and
// what reached the servers, word by word.
#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>

#include "guest_steps.hpp"
#include "servers/console.hpp"
#include "sim_fixture.hpp"

using namespace Vqsim;

namespace {

// The launcher puts the named capabilities from slot 12 on, "rom" first; the fakes follow
// in the order Servers adds them. The counting allocator of the guest starts at the
// launcher's first free slot, 64.
constexpr Word Invalid = 0xfffffffffffff800;
// A selector is the slot number shifted left by 12, so ns1 in slot 13 is 0xd000, the value the
// guest prints for the empty name in the environment test. Adding or reordering a fake in Servers
// moves the slots behind it, and these constants must follow.
constexpr Word Ns1 = 13 << 12, Ds = 15 << 12, Rm_sel = 16 << 12, Task_sel = 17 << 12, Ma = 18 << 12,
               Log2 = 19 << 12, Par = 20 << 12;  // ns2 is slot 14
constexpr Word Log_sel = 0xb000;  // the environment's log: something to hand over
// 64 << 12 is 0x40000. Later allocations step by 0x1000, so 0x41000 in an expectation is the
// second slot the guest took.
constexpr Word Slot0 = 64 << 12;
// Packs two 32-bit arguments into one message word, the first in the low half: op32(1, 9) is
// 0x900000001.
constexpr Word op32(Word op, Word high) { return op | high << 32; }
// The size order goes into bits 6 to 11 and the rights into the lowest bits, so mem_fpage(0x7000,
// 12, 7) is 0x7317. The base must be page aligned, or its low bits would mix with the order.
constexpr Word mem_fpage(Word base, unsigned order, unsigned rights) { return base | Word(order) << 6 | 0x10 | rights; }

// One request as a fake server saw it, with the caller's buffer registers and item words.
struct Call {
  std::string srv;
  long label = 0;
  unsigned flags = 0;
  std::vector<Word> words;
  std::vector<std::pair<Word, Word>> items;
  // The first three buffer registers, read from the caller's UTCB. They stay 0 when the request
  // has no caller with a UTCB.
  std::array<Word, 3> br{};
  // Kernel time in microseconds at which the request reached the fake.
  std::uint64_t t = 0;
  bool send_only = false;

  // The name of a namespace request (count at 8, bytes from 16) or a log write.
  std::string text() const {
    // The count comes from the guest, so it is checked against the words that really arrived
    // before the copy. A count of 9 needs two words behind the header; with one word there is room
    // for 8 bytes and the result is "<bad>". The size test comes first because size() - 2 would
    // wrap for a shorter request.
    if (words.size() < 2 || words[1] > (words.size() - 2) * 8)
      return "<bad>";
    std::string s(words[1], '\0');
    std::memcpy(s.data(), words.data() + 2, s.size());
    return s;
  }
};

// One item of a scripted reply. The helpers raw, local_id and object build it, and answer turns it
// into a message item; the object pointer stays null for the kinds that carry plain words.
struct Item {
  Msg_item::Kind kind;
  Kobject_ptr object;  // Object
  Word w0 = 0, w1 = 0; // Raw: both words; Local_id: w1
};
Item raw(Word w0, Word w1) { return {Msg_item::Kind::Raw, nullptr, w0, w1}; }
Item local_id(Word id) { return {Msg_item::Kind::Local_id, nullptr, 0, id}; }

// Builds a whole reply in the invocation's message: the words from register 0 on, then the items,
// then the label through Kobject::answer. A script returns the result directly, so answer(inv, -2)
// is a refusal without words or items.
Invoke_result answer(Invocation& inv, long label, std::vector<Word> const& words = {},
                     std::vector<Item> const& items = {}) {
  for (std::size_t i = 0; i < words.size(); ++i)
    inv.reply.set_word(unsigned(i), words[i]);
  for (Item const& i : items) {
    Msg_item& it = inv.reply.add_item();
    it.kind = i.kind;
    it.object = i.object;
    // Every field is filled whatever the kind is. A local identifier travels in w1, which is why
    // local_id sets that word and leaves w0 at 0.
    it.rights = VQ_FPAGE_RWX;
    it.local_id = i.w1;
    it.raw[0] = i.w0;
    it.raw[1] = i.w1;
  }
  return Kobject::answer(inv, label);
}

// Gives the word that a short string occupies in a message, with the bytes behind it 0. On a
// little-endian host "hey" becomes 0x796568. The string may have at most 8 characters, since the
// copy goes straight into one word.
Word bytes_word(char const* s) {
  Word w = 0;
  std::memcpy(&w, s, std::strlen(s));
  return w;
}

// The eight fake servers of client_cases, each answering 0 unless scripted.
class Servers {
public:
  using Script = std::function<Invoke_result(Invocation&, Call const&)>;

  // Registers the fakes with the simulator, which must outlive their use. The order of the table
  // decides the selectors Ns1 to Par above.
  explicit Servers(Simulator& sim) {
    // The simulator's own console object, which scripts hand out when a reply needs some real
    // capability.
    log = sim.console().shared_from_this();
    static constexpr std::pair<char const*, long> fakes[] = {
        {"ns1", VQ_PROTO_NAMESPACE}, {"ns2", VQ_PROTO_NAMESPACE}, {"ds", VQ_PROTO_DATASPACE},
        {"rm", VQ_PROTO_RM},         {"task", VQ_PROTO_TASK},     {"ma", VQ_PROTO_FACTORY},
        {"log2", VQ_PROTO_LOG},      {"par", VQ_PROTO_PARENT},
    };
    for (auto const& [name, proto] : fakes) {
      // The handler runs long after this loop, so it captures its own copy of the name. It also
      // keeps the this pointer, so a Servers object must stay where it was constructed.
      std::string n = name;
      objects_[n] = sim.add_fake_server(n, proto, [this, n](Invocation& inv) { return handle(n, inv); });
    }
  }

  // Must be called before the guest runs for the script to see the first request. A second call
  // for the same name replaces the earlier script.
  void on(std::string const& name, Script s) { scripts_[name] = std::move(s); }
  // Lets one script hand out another fake, as ns1 does with ns2 in a partial answer. An unknown
  // name throws.
  Kobject_ptr object(std::string const& name) const { return objects_.at(name); }
  // Returns copies in order of arrival, so the result stays usable while further requests are
  // recorded.
  std::vector<Call> of(std::string const& srv) const {
    std::vector<Call> out;
    for (Call const& c : calls)
      if (c.srv == srv)
        out.push_back(c);
    return out;
  }
  // How many requests this server has seen before the current one.
  int count(std::string const& srv) const { return int(of(srv).size()) - 1; }

  // Requests to all the fakes in one list, in order of arrival.
  std::vector<Call> calls;
  Kobject_ptr log;

private:
  // Common entry of the eight fakes: it records the request first and then runs the script, so
  // requests a script refuses or fails are recorded too.
  Invoke_result handle(std::string const& name, Invocation& inv) {
    Call c;
    c.srv = name;
    c.label = inv.request.label;
    c.flags = inv.request.flags;
    // Only the words the request declares are kept, so tests can compare the vector's length along
    // with its contents.
    c.words.assign(inv.request.mr.begin(), inv.request.mr.begin() + inv.request.words);
    c.send_only = !inv.wants_reply;
    c.t = inv.kernel.now_us();
    // Buffer registers and item words are read as the guest wrote them in its UTCB, which lets a
    // test check the raw encoding of an item such as {8, Ds | 0x37}.
    if (inv.caller && inv.caller->utcb()) {
      vq_utcb_t const* u = inv.caller->utcb();
      c.br = {u->br[0], u->br[1], u->br[2]};
      // Items follow the plain words in the message registers, two words each: with 7 words and
      // one item, the item is in registers 7 and 8.
      for (unsigned i = 0; i < inv.request.items; ++i)
        c.items.emplace_back(u->mr[inv.request.words + 2 * i], u->mr[inv.request.words + 2 * i + 1]);
    }
    // Recording comes before the script because count subtracts the current request: during the
    // first request of a server it returns 0.
    calls.push_back(c);
    auto s = scripts_.find(name);
    // A pure send has nobody waiting for the answer, so the default differs for it. A script for a
    // server that gets sends has to make the same choice, as the log2 script does.
    if (s == scripts_.end())
      return inv.wants_reply ? answer(inv, 0) : Invoke_result::no_reply();
    return s->second(inv, c);
  }

  std::map<std::string, Script> scripts_;
  std::map<std::string, std::shared_ptr<Fake_server>> objects_;
};

// A failed ASSERT returns from this helper and not from the calling test, which goes on to its own
// checks. The console text is added to the message because the guest reports its failures there.
void expect_exit(Result const& r) {
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << "\n" << r.console;
  EXPECT_EQ(r.exit_status, 0) << r.console;
}

// The requests of one step that went to any of the fakes, in trace order.
std::vector<Trace_record> fake_ipcs(Vqtest::Step const& s) {
  std::vector<Trace_record> out;
  for (auto const& t : s.ipcs)
    if (t.dest_kind == "fake")
      out.push_back(t);
  return out;
}
// Filters trace records by destination kind and, if op is not empty, by operation as well. Sleeps,
// for example, are found under kind "-" with op "sleep".
std::vector<Trace_record> of_kind(std::vector<Trace_record> const& v, std::string const& kind, std::string op = "") {
  std::vector<Trace_record> out;
  for (auto const& t : v)
    if (t.dest_kind == kind && (op.empty() || t.op == op))
      out.push_back(t);
  return out;
}

// Decodes each request with Call::text, so a malformed one shows up as "<bad>" in the comparison
// and is not skipped.
std::vector<std::string> names(std::vector<Call> const& calls) {
  std::vector<std::string> out;
  for (Call const& c : calls)
    out.push_back(c.text());
  return out;
}

// The query names a namespace server saw, with the receive word of each.
std::vector<std::pair<std::string, Word>> queries(std::vector<Call> const& calls) {
  // The first buffer register names the slot the guest wants the answer in. Comparing it along
  // with the name shows how slots are reused between queries.
  std::vector<std::pair<std::string, Word>> out;
  for (Call const& c : calls)
    out.emplace_back(c.text(), c.br[0]);
  return out;
}

// Makes an item that transfers a capability; answer attaches full rights to it.
Item object(Kobject_ptr o) { return {Msg_item::Kind::Object, std::move(o)}; }

// A simulator with one guest program and the fakes around it. A test builds it, sets scripts
// through srv and then calls run; the first argument selects the case inside the guest program.
struct Guest {
  // Has to stay declared before srv, whose initializer registers the fakes with it.
  Simulator sim;
  Servers srv{sim};
  explicit Guest(std::vector<std::string> args, std::string program = "tests/client_cases")
      : sim(Vqtest::guest(std::move(program), std::move(args))) {}
  Result run() { return sim.run(); }
};

// Splits at single spaces. Two spaces in a row give an empty argument between them, a trailing
// space adds none, and an empty string gives an empty list.
std::vector<std::string> args_of(std::string const& s) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (p < s.size()) {
    std::size_t q = s.find(' ', p);
    if (q == std::string::npos)
      q = s.size();
    out.push_back(s.substr(p, q - p));
    p = q + 1;
  }
  return out;
}

}  // namespace

// ------------------------------------------------------------------ environment lookups

TEST(ClientEnvNs, LooksUpPathsInTheNamedCapabilityTable) {
  Guest g({"env"});
  g.srv.on("ns1", [&](Invocation& inv, Call const& c) {
    std::string n = c.text();
    // A refusal after the slot was allocated: the guest must give slot 0x41000 back, and the next
    // query, "svc", receives into it again.
    if (n == "a/b")
      return answer(inv, -2);
    // The same answer makes the namespace walk retry elsewhere in these tests; here the timeout is
    // 0 and the query is sent once.
    if (n == "late")
      return answer(inv, -11);
    if (n == "lid")
      return answer(inv, 0, {0, 0}, {local_id(0xabc000)});
    // A partial answer: the label is positive, and the words tell that one byte, "q", is left for
    // ns2. Without iteration the guest stops with ns2 in slot 0x43000; with it, it asks ns2 for
    // "q" and ends with the final object in 0x44000.
    if (n == "p/q")
      return answer(inv, 0x20, {0, 1, bytes_word("q")}, {object(g.srv.object("ns2"))});
    return answer(inv, 0, {}, {object(g.srv.log)});
  });
  g.srv.on("ns2", [&](Invocation& inv, Call const&) { return answer(inv, 0, {}, {object(g.srv.log)}); });
  Result r = g.run();
  expect_exit(r);
  // t1: "svc", "ns" (ns1), a 16-character "abcdefghijklmnop". t2: "" (ns1), "svc".
  EXPECT_EQ(r.console,
            "t1 'svc' -> 0x123000\n"
            "t1 '/svc' -> 0x123000\n"
            "t1 '//svc' -> -2\n"  // the first component is empty
            "t1 'abcdefghijklmnop' -> 0x456000\n"
            "t1 'abcdefghijklmnopq' -> -2\n"
            "t1 'abcdefghijklmno' -> -2\n"
            "t1 '' -> -2\n"
            "t1 'nope' -> -2\n"
            "t1 'ns/x' -> 0x40000\n"
            "t1 'ns/a/b' -> -2\n"    // its slot 0x41000 goes back ...
            "t1 'svc/' -> -22\n"     // an empty rest is not sent
            "t2 '' -> 0xd000\n"
            "t2 '//svc' -> 0x41000\n"  // ... and is handed out again
            "t2 '/svc' -> 0x123000\n"
            "none 'svc' -> -2\n"
            "t1 'ns/late' timeout 0 -> -11\n"
            "t1 'ns/lid' local id -> 0x42000\n"
            "local id 0xabc000\n"
            "t1 'ns/p/q' no iterate -> 0x43000\n"
            "t1 'ns/p/q' iterate -> 0x44000\n"
            "full 'ns/x' -> -12\n");
  using Q = std::vector<std::pair<std::string, Word>>;
  // Failed lookups show up as repeated slots: "a/b" and "svc" share 0x41000, "late" and "lid"
  // share 0x42000. The low bits are 0xe in the one query that accepts a local identifier and 0xa
  // otherwise. The "full" case leaves no entry, as it fails with -12 before a request is sent.
  EXPECT_EQ(queries(g.srv.of("ns1")), (Q{{"x", Slot0 | 0xa},
                                        {"a/b", 0x41000 | 0xa},
                                        {"svc", 0x41000 | 0xa},
                                        {"late", 0x42000 | 0xa},  // timeout 0: one attempt
                                        {"lid", 0x42000 | 0xe},
                                        {"p/q", 0x43000 | 0xa},
                                        {"p/q", 0x44000 | 0xa}}));
  // The follow-up query receives into 0x44000, the slot that held ns2 until then, so a walk needs
  // one slot however many servers it passes.
  EXPECT_EQ(queries(g.srv.of("ns2")), (Q{{"q", 0x44000 | 0xa}}));
}

// ------------------------------------------------------------------ namespace walk

TEST(ClientNamespace, WalksOverPartialAnswersIntoTheSameSlot) {
  Guest g({"walk"});
  g.srv.on("ns1", [&](Invocation& inv, Call const& c) {
    std::string n = c.text();
    if (n == "a/b")  // resolved up to "a/": the rest "b" is ns2's
      return answer(inv, 0x20, {0x77, 1, bytes_word("b")}, {object(g.srv.object("ns2"))});
    // The label is 0 but the count word says 2 bytes are left. The guest prints that 2 as its
    // result together with the identifier.
    if (n == "lid")
      return answer(inv, 0, {0, 2, bytes_word("yz")}, {local_id(0xabc000)});
    // Reached by the name "bad": success without a capability must not pass as success, and the
    // guest reports -1001.
    return answer(inv, 0);  // no item
  });
  g.srv.on("ns2", [&](Invocation& inv, Call const&) { return answer(inv, 0, {}, {object(g.srv.log)}); });
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "== walk sel=0x40000\nwalk 0 final-is-log=1\n"
            "== no-iterate sel=0x41000\nno-iterate 32 holds-ns2=1\n"
            "== strlen sel=0x40000\nstrlen 0\n"
            "== local-id sel=0x40000\nlocal-id 2 id=0xabc000\n"
            "== no-item sel=0x40000\nno-item -1001\n"
            "== invalid-args sel=0x40000\nempty -22 negative-timeout -22 walk-len-0 0\n");

  // Groups the trace by the step names the guest prints behind "==", so each case can be checked
  // apart from the others.
  auto steps = Vqtest::steps(r);
  // The second query goes to the slot that received ns2, with the rest sent from where the
  // reply left it: count at 8, the byte at 16, nothing else rewritten.
  for (char const* name : {"walk", "strlen"}) {
    SCOPED_TRACE(name);
    auto ipcs = fake_ipcs(steps[name]);
    // An ASSERT, since the lines below index both records.
    ASSERT_EQ(ipcs.size(), 2u);
    EXPECT_EQ(ipcs[0].dest, Ns1);
    EXPECT_EQ(ipcs[1].dest, Slot0);
    // The partial reply left 0x77 in the first word. The 0 expected here shows that the client
    // writes the operation word again before it sends the rest.
    EXPECT_EQ(ipcs[1].words, (std::vector<std::uint64_t>{0, 1, bytes_word("b")}));
  }
  EXPECT_EQ(fake_ipcs(steps["no-iterate"]).size(), 1u);
  // The walk ends at a local identifier even though two bytes of the name were left over.
  EXPECT_EQ(fake_ipcs(steps["local-id"]).size(), 1u);
  // Bad arguments are turned down, and the walk of length 0 succeeds, without a message to any
  // server.
  EXPECT_EQ(fake_ipcs(steps["invalid-args"]).size(), 0u);
  using Q = std::vector<std::pair<std::string, Word>>;
  // Covers the whole run: "a/b" is asked by the walk, no-iterate and strlen steps, and the
  // no-iterate step uses the second slot. The invalid-args step adds nothing at the end.
  EXPECT_EQ(queries(g.srv.of("ns1")), (Q{{"a/b", Slot0 | 0xa},
                                        {"a/b", 0x41000 | 0xa},
                                        {"a/b", Slot0 | 0xa},
                                        {"lid", Slot0 | 0xe},  // a local identifier is welcome
                                        {"bad", Slot0 | 0xa}}));
}

// A name that never appears: attempts after sleeps of 10, 20, 40, 80 ms until the timeout
// is used up; the sleep that crosses it is followed by one last attempt.
TEST(ClientNamespace, RetriesAMissingNameOnAScheduleOfKernelTime) {
  Guest g({"retry"});
  g.srv.on("ns1", [](Invocation& inv, Call const&) { return answer(inv, -11); });
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console, "== t0\nt0 -11\n== t25\nt25 -11\n== t30\nt30 -11\n== t100\nt100 -11\n");
  struct Row {
    char const* step;
    // Start of each attempt, relative to the first. For a timeout of 25 ms the sleep of 10 leaves
    // 15, the sleep of 20 leaves -5, and one last attempt follows at 30. For 100 ms the sleeps of
    // 10, 20 and 40 leave 30, and the sleep of 80 ends at 150.
    std::vector<std::uint64_t> attempts_ms;
  } const rows[] = {
      {"t0", {0}},                       // one attempt, no sleep
      {"t25", {0, 10, 30}},              // the second sleep drives the remaining time below 0
      {"t30", {0, 10}},                  // the remaining time equals the next step: done
      {"t100", {0, 10, 30, 70, 150}},
  };
  auto steps = Vqtest::steps(r);
  for (Row const& row : rows) {
    SCOPED_TRACE(row.step);
    auto const& s = steps[row.step];
    auto q = of_kind(s.ipcs, "fake");
    auto sleeps = of_kind(s.ipcs, "-", "sleep");
    ASSERT_EQ(q.size(), row.attempts_ms.size());
    // Sleeps lie between attempts, so there is one less of them; in particular there is none
    // behind the last attempt.
    ASSERT_EQ(sleeps.size(), row.attempts_ms.size() - 1);
    for (std::size_t i = 0; i < q.size(); ++i) {
      // The guest's own instructions between attempts cost well under a millisecond.
      std::uint64_t at = q[i].time_us - q[0].time_us;
      // Each attempt must fall into a window of 500 microseconds from its planned time. The lower
      // bound catches a sleep that is too short, the upper one extra delay that adds up over the
      // attempts.
      EXPECT_GE(at, row.attempts_ms[i] * 1000) << "attempt " << i;
      EXPECT_LT(at, row.attempts_ms[i] * 1000 + 500) << "attempt " << i;
      if (i > 0)
        EXPECT_EQ(sleeps[i - 1].duration_us, (row.attempts_ms[i] - row.attempts_ms[i - 1]) * 1000);
    }
  }
}

// The loader's client counts the timeout down by the same steps but does not sleep. With 25 ms it
// therefore makes three attempts, like the t25 step above, yet all of them within 500
// microseconds.
TEST(ClientNamespace, TheLoaderRetriesAtOnce) {
  Guest g({"retry"}, "tests/client_loader_cases");
  g.srv.on("ns1", [](Invocation& inv, Call const&) { return answer(inv, -11); });
  // The first three requests see counts 0, 1 and 2 and are refused; the fourth gets the object.
  // The "ldefault" step thus needs four attempts to succeed, while "l25" asks ns1, which never has
  // the name.
  g.srv.on("ns2", [&](Invocation& inv, Call const&) {
    return g.srv.count("ns2") < 3 ? answer(inv, -11) : answer(inv, 0, {}, {object(g.srv.log)});
  });
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console, "== l25\nl25 -11\n== ldefault\nldefault 0\n");
  auto steps = Vqtest::steps(r);
  struct Row {
    char const* step;
    std::size_t attempts;
  } const rows[] = {{"l25", 3}, {"ldefault", 4}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.step);
    auto q = of_kind(steps[row.step].ipcs, "fake");
    ASSERT_EQ(q.size(), row.attempts);
    // Together with the time limit below, this tells the loader's schedule from the normal one,
    // which would need 30 ms for three attempts.
    EXPECT_TRUE(of_kind(steps[row.step].ipcs, "-", "sleep").empty());
    EXPECT_LT(q.back().time_us - q.front().time_us, 500u);
  }
}

// The guest is meant to die here, so expect_exit is not used.
TEST(ClientNamespace, AWalkIntoAnInvalidSlotStopsTheThread) {
  Guest g({"assert"});
  Result r = g.run();
  EXPECT_EQ(r.end.kind, Run_end::Kind::Exception) << r.end.report;
  // The message contains the header's path and line number, so moving the assertion inside that
  // header changes the expected text.
  EXPECT_EQ(r.console, "walking\ninclude/orvel/impl/namespace_impl:31: Assertion \"target.is_valid()\" failed.\n");
  // The check comes before the first message: no server hears of the walk.
  EXPECT_TRUE(g.srv.calls.empty());
}

// ------------------------------------------------------------------ dataspace blocks

namespace {

// One window the guest should offer to the dataspace server. The hot spot is the distance of the
// wanted address from the block's base: for 0x5000 in the 16 KiB block at 0x4000 it is 0x1000.
struct Block {
  Word base;
  unsigned order;
  Word offset, hot_spot = 0;
};

struct Map_case {
  // The numbers in args are hexadecimal. For "region" they are offset, start and end of the range;
  // for "map" they are offset, address, lower and upper bound, and optionally the destination
  // task.
  std::string name, args;
  std::string console;
  std::vector<Block> blocks;   // the windows asked for, in order
  unsigned max_order = 30;     // the server maps at most this
  // Counted from 0. The default of -1 matches no request, because count is at least 0 while a
  // script runs.
  int fail_at = -1;            // this request is refused with -1
  bool no_item = false;        // replies carry no item
  Word dst = 0;                // the task named in the window, 0: the calling task
};
// GoogleTest uses this operator to print a parameter, so a failing case is shown by its name and
// not as raw bytes.
std::ostream& operator<<(std::ostream& o, Map_case const& c) { return o << c.name; }

std::vector<Map_case> map_cases() {
  // Each block is the largest that is aligned at its base and still fits the range. In
  // region_unaligned_bounds, 0x1800 to 0x4800 is widened to 0x1000 to 0x5000: one page up to
  // 0x2000, 8 KiB up to 0x4000 and one more page. In region_smaller_orders the server maps 16 KiB
  // at 0x10000 of the 64 KiB asked for, so the next request starts at 0x14000, where alignment
  // allows order 14 at most.
  return {
      // 0x10000 is not 128 KiB aligned; from 0x20000 128 KiB would end beyond the range.
      {"region_two_64k_blocks", "region 0 10000 30000", "region 0\n", {{0x10000, 16, 0}, {0x20000, 16, 0x10000}}},
      {"region_one_page", "region 5000 1000 1001", "region 0\n", {{0x1000, 12, 0x5000}}},
      {"region_empty", "region 0 5000 4000", "region 0\n", {}},
      {"region_empty_after_alignment", "region 0 3000 3000", "region 0\n", {}},
      {"region_unaligned_bounds", "region 0 1800 4800", "region 0\n",
       {{0x1000, 12, 0}, {0x2000, 13, 0x1000}, {0x4000, 12, 0x3000}}},
      // Each answer of order 14 makes the next request start behind what was mapped.
      {"region_smaller_orders",
       "region 0 10000 30000",
       "region 0\n",
       {{0x10000, 16, 0},
        {0x14000, 14, 0x4000},
        {0x18000, 15, 0x8000},
        {0x1c000, 14, 0xc000},
        {0x20000, 16, 0x10000},
        {0x24000, 14, 0x14000},
        {0x28000, 15, 0x18000},
        {0x2c000, 14, 0x1c000}},
       14},
      {"region_stops_at_a_failure", "region 0 10000 30000", "region -1\n", {{0x10000, 16, 0}, {0x20000, 16, 0x10000}},
       30, 1},
      {"region_reply_without_item", "region 0 1000 2000", "region -1001\n", {{0x1000, 12, 0}}, 30, -1, true},
      // 8 KiB and 16 KiB from 0x4000 fit, 32 KiB would start at 0 below min.
      {"map_order_14", "map 0 5000 4000 8000", "map 0\n", {{0x4000, 14, 0, 0x1000}}},
      {"map_page_at_the_lower_bound", "map 0 5000 5000 8000", "map 0\n", {{0x5000, 12, 0}}},
      {"map_page_at_the_upper_bound", "map 0 4000 4000 5000", "map 0\n", {{0x4000, 12, 0}}},
      {"map_unaligned_address", "map 7 5123 4000 8000", "map 0\n", {{0x4000, 14, 7, 0x1000}}},
      {"map_at_most_order_30", "map 0 40000000 0 100000000", "map 0\n", {{0x40000000, 30, 0}}},
      {"map_into_another_task", "map 0 5000 4000 8000 1000", "map 0\n", {{0x4000, 14, 0, 0x1000}}, 30, -1, false,
       0x1000},
  };
}

class ClientDataspaceMap : public ::testing::TestWithParam<Map_case> {};

}  // namespace

// The server answers with what it mapped, not with what was asked, and the client has to advance
// by the answer. The recorded windows show whether it did.
TEST_P(ClientDataspaceMap, AsksForTheExpectedBlocks) {
  Map_case const& c = GetParam();
  Guest g(args_of(c.args));
  g.srv.on("ds", [&](Invocation& inv, Call const& call) {
    // The window's order is a request; the server maps that or max_order, whichever is smaller.
    unsigned order = std::min(vq_fpage_order(call.br[1]), c.max_order);
    if (g.srv.count("ds") == c.fail_at)
      return answer(inv, -1);
    if (c.no_item)
      return answer(inv, 0);
    // The item's first word carries the order in bits 6 and up, like the page description in the
    // second: for order 14 it is 0x398.
    return answer(inv, 0, {}, {raw(0x18 | order << 6, mem_fpage(vq_fpage_addr(call.br[1]), order, 6))});
  });
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console, c.console);
  auto calls = g.srv.of("ds");
  // An exact count: an empty list of blocks, as for an empty range, means that no request may be
  // sent at all.
  ASSERT_EQ(calls.size(), c.blocks.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    Block const& b = c.blocks[i];
    EXPECT_EQ(calls[i].words, (std::vector<Word>{0, b.offset, b.hot_spot, 6}));
    // The receive word is 9 when another task is named in the third buffer register, and 8 when
    // the mapping goes to the calling task.
    EXPECT_EQ(calls[i].br[0], c.dst ? 9u : 8u);
    EXPECT_EQ(calls[i].br[1], mem_fpage(b.base, b.order, 0));
    if (c.dst)
      EXPECT_EQ(calls[i].br[2], c.dst);
  }
}

// The case name becomes part of the test's name, so names must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Client, ClientDataspaceMap, ::testing::ValuesIn(map_cases()),
                         [](auto const& info) { return info.param.name; });

// A failing call cannot be told from an empty dataspace here: an error label, a reply with one
// word missing and an IPC error all give 0 for both values, even if the reply carries numbers.
TEST(ClientDataspace, SizeAndFlagsHideEveryFailureBehindZero) {
  struct Row {
    char const* name;
    std::function<Invoke_result(Invocation&)> reply;
    char const* console;
  } const rows[] = {
      {"answered", [](Invocation& inv) { return answer(inv, 0, {0x10000, 7}); }, "size=10000 flags=7\n"},
      {"refused", [](Invocation& inv) { return answer(inv, -2, {0x10000, 7}); }, "size=0 flags=0\n"},
      {"short", [](Invocation& inv) { return answer(inv, 0, {0x10000}); }, "size=0 flags=0\n"},
      {"ipc_error", [](Invocation&) { return Invoke_result::ipc_error(3); }, "size=0 flags=0\n"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Guest g({"size"});
    g.srv.on("ds", [&](Invocation& inv, Call const&) { return row.reply(inv); });
    Result r = g.run();
    expect_exit(r);
    EXPECT_EQ(r.console, row.console);
    // Size and flags each send a request of their own, hence two. The names serve just for
    // counting; a one-word request has no text to decode.
    EXPECT_EQ(names(g.srv.of("ds")).size(), 2u);
    for (Call const& c : g.srv.of("ds"))
      EXPECT_EQ(c.words, std::vector<Word>{2});
  }
}

// ------------------------------------------------------------------ region manager

TEST(ClientRm, AttachSendsTheDataspaceOnlyWithRightsAndMapsEagerlyOnRequest) {
  struct Row {
    char const* name;
    Word flags, start, size;
    // A value other than 0 is the region manager's refusal. The eager row with -22 shows that no
    // mapping is requested after it.
    long rm_label;
    bool ds_fails;
    char const* console;
    // The last word of the request. It holds the dataspace's selector when the capability is sent
    // along, and the invalid selector for a reservation or an attach without rights.
    Word client_sel;
    bool item;
    // Dataspace requests expected after the attach. With 0x3000 bytes at 0x100000 and a dataspace
    // offset of 0x2000, 8 KiB are mapped from offset 0x2000 and then one page from 0x4000.
    std::vector<Block> maps;
    // The low byte of the attach flags: 0x800f6 gives 0xf6.
    Word map_flags = 6;
  } const rows[] = {
      {"search_with_dataspace", 0x20006, 0, 0x3000, 0, false, "attach 0 start=100000\n", Ds, true, {}},
      {"no_rights", 0x20000, 0, 0x3000, 0, false, "attach 0 start=100000\n", Invalid, false, {}},
      {"reserved", 0x20806, 0, 0x3000, 0, false, "attach 0 start=100000\n", Invalid, false, {}},
      {"eager", 0x80006, 0x100000, 0x3000, 0, false, "attach 0 start=100000\n", Ds, true,
       {{0x100000, 13, 0x2000}, {0x102000, 12, 0x4000}}},
      {"eager_map_flags_are_the_low_byte", 0x800f6, 0x200000, 0x1000, 0, false, "attach 0 start=200000\n", Ds, true,
       {{0x200000, 12, 0x2000}}, 0xf6},
      {"eager_suppressed", 0x180006, 0x100000, 0x3000, 0, false, "attach 0 start=100000\n", Ds, true, {}},
      {"eager_failure_is_the_result", 0x80006, 0x100000, 0x3000, 0, true, "attach -1 start=100000\n", Ds, true,
       {{0x100000, 13, 0x2000}}},
      {"refused", 0x80006, 0, 0x3000, -22, false, "attach -22 start=0\n", Ds, true, {}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    char args[96];
    // The guest reads its numbers as hexadecimal, without a prefix.
    std::snprintf(args, sizeof args, "attach %llx %llx %llx", (unsigned long long)row.flags,
                  (unsigned long long)row.start, (unsigned long long)row.size);
    Guest g(args_of(args));
    // Acts as a region manager that accepts the wanted start address, or picks 0x100000 if the
    // guest gave 0.
    g.srv.on("rm", [&](Invocation& inv, Call const& c) {
      return row.rm_label ? answer(inv, row.rm_label) : answer(inv, 0, {c.words[1] ? c.words[1] : 0x100000});
    });
    g.srv.on("ds", [&](Invocation& inv, Call const& c) {
      // With eager mapping the attach itself has succeeded by now, so the guest prints both the
      // failure and the start address, and it stops after the first block.
      if (row.ds_fails)
        return answer(inv, -1);
      unsigned order = vq_fpage_order(c.br[1]);
      return answer(inv, 0, {}, {raw(0x18 | order << 6, mem_fpage(vq_fpage_addr(c.br[1]), order, 6))});
    });
    Result r = g.run();
    expect_exit(r);
    EXPECT_EQ(r.console, row.console);
    auto rm = g.srv.of("rm");
    ASSERT_EQ(rm.size(), 1u);
    EXPECT_EQ(rm[0].words, (std::vector<Word>{0, row.start, row.size, row.flags, 0x2000, 12, row.client_sel}));
    using Items = std::vector<std::pair<Word, Word>>;
    // Rows without a capability must send no item at all, not an empty one.
    Items const items = row.item ? Items{{8, Ds | 0x37}} : Items{};
    EXPECT_EQ(rm[0].items, items);
    auto maps = g.srv.of("ds");
    ASSERT_EQ(maps.size(), row.maps.size());
    for (std::size_t i = 0; i < maps.size(); ++i) {
      EXPECT_EQ(maps[i].words, (std::vector<Word>{0, row.maps[i].offset, 0, row.map_flags}));
      EXPECT_EQ(maps[i].br[1], mem_fpage(row.maps[i].base, row.maps[i].order, 0));
    }
  }
}

// After the region manager has agreed, the client removes the pages from the given task itself.
// The task, the range in the reply and the range in the request together decide which blocks are
// unmapped.
TEST(ClientRm, DetachUnmapsTheDetachedPagesFromAValidTask) {
  struct Row {
    char const* name;
    char const* args;  // task addr size flags
    long label;
    // Start, size and dataspace selector. Two words are enough, and the selector then reads as
    // invalid; a single word gives -1001. On an error the guest's output keeps its earlier value,
    // dead000, whatever the reply holds.
    std::vector<Word> reply;
    char const* console;
    // Expected blocks in order. In largest_aligned_blocks, 0x10000 plus 0x23001 is rounded up to
    // 0x34000, which gives 64 KiB at 0x10000, 64 KiB at 0x20000 and 16 KiB at 0x30000.
    std::vector<Word> unmapped;
  } const rows[] = {
      {"own_task", "detach 1000 7000 3000 0", 0, {0x7000, 0x3000, 0x41000}, "detach 0 ds=41000\n",
       {mem_fpage(0x7000, 12, 7), mem_fpage(0x8000, 13, 7)}},
      {"invalid_task", "detach 0 7000 3000 0", 0, {0x7000, 0x3000, 0x41000}, "detach 0 ds=41000\n", {}},
      {"no_dataspace_named", "detach 1000 7000 1000 2", 1, {0x7000, 0x1000}, "detach 1 ds=fffffffffffff800\n",
       {mem_fpage(0x7000, 12, 7)}},
      // The returned size counts, rounded up to a page.
      {"largest_aligned_blocks", "detach 1000 10000 1 2", 4, {0x10000, 0x23001, 0x41000}, "detach 4 ds=41000\n",
       {mem_fpage(0x10000, 16, 7), mem_fpage(0x20000, 16, 7), mem_fpage(0x30000, 14, 7)}},
      {"refused", "detach 1000 7000 3000 0", -2, {0x7000, 0x3000, 0x41000}, "detach -2 ds=dead000\n", {}},
      {"short_reply", "detach 1000 7000 3000 0", 0, {0x7000}, "detach -1001 ds=dead000\n", {}},
      // What the server reports is cut to what the client asked to give up.
      {"reported_range_cut_to_the_request", "detach 1000 7000 3000 0", 0, {0, Word(1) << 40, 0x41000},
       "detach 0 ds=41000\n", {mem_fpage(0x7000, 12, 7), mem_fpage(0x8000, 13, 7)}},
      {"unaligned_start_walked_from_its_page", "detach 1000 7000 3000 0", 0, {0x7801, 0x2000, 0x41000},
       "detach 0 ds=41000\n", {mem_fpage(0x7000, 12, 7), mem_fpage(0x8000, 13, 7)}},
      {"region_elsewhere_not_unmapped", "detach 1000 10000 1 2", 0, {0x80000000, 0x1000, 0x41000},
       "detach 0 ds=41000\n", {}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Guest g(args_of(row.args));
    g.srv.on("rm", [&](Invocation& inv, Call const&) { return answer(inv, row.label, row.reply); });
    Result r = g.run();
    expect_exit(r);
    EXPECT_EQ(r.console, row.console);
    // Splits the row's own arguments again to derive the expected request; a[0] is the word
    // "detach" and a[1] the task, which is not sent to the region manager.
    auto a = args_of(row.args);
    auto rm = g.srv.of("rm");
    ASSERT_EQ(rm.size(), 1u);
    EXPECT_EQ(rm[0].words, (std::vector<Word>{1, std::stoull(a[2], nullptr, 16), std::stoull(a[3], nullptr, 16),
                                              std::stoull(a[4], nullptr, 16)}));
    // Nothing reaches the kernel but the unmaps, one block each, revoking.
    std::vector<std::vector<std::uint64_t>> got, want;
    // Everything outside the fakes, the log and the parent is collected, so a stray system call
    // fails the comparison as well as a wrong unmap.
    for (auto const& t : r.trace)
      if (t.dest_kind != "fake" && t.dest_kind != "log" && t.dest_kind != "parent")
        got.push_back(t.words);
    for (Word fp : row.unmapped)
      want.push_back({1, 0x80000000, fp});
    EXPECT_EQ(got, want);
    // 0x1000 is the task the rows pass as first number. Rows with task 0 expect no unmap and have
    // nothing to check here.
    for (auto const& t : of_kind(r.trace, "task"))
      EXPECT_EQ(t.dest, 0x1000u);
  }
}

TEST(ClientRm, HugeOrUnalignedDetachedRegionsTakeFewUnmaps) {
  // A whole-region detach whose reported region is a TiB (one call per page would be 2^28
  // calls), starts off a page, or runs past the top of the address space: the unmaps tile
  // the region's pages in naturally aligned blocks, at most two per address bit. The
  // regions lie above everything the guest has mapped.
  constexpr Word T = Word(1) << 40;
  struct Row {
    char const* name;
    char const* args;
    Word start, size;
    // The end is exclusive. In the first row T + 1 plus T ends one byte into a page, so the range
    // runs to 2 * T + 0x1000. In the last row the sum would wrap; the walk stops at
    // 0xfffffffffffff000 instead.
    Word from, to;  // the pages unmapped
  } const rows[] = {
      {"tebibyte_unaligned", "detach 1000 10000000000 1 2", T + 1, T, T, 2 * T + 0x1000},
      {"tebibyte_aligned", "detach 1000 10000000000 1 2", T, T, T, 2 * T},
      {"wraps_past_the_top", "detach 1000 400000000000 1 2", 64 * T, ~Word(0) - 0x8000, 64 * T, ~Word(0xfff)},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Guest g(args_of(row.args));
    g.srv.on("rm", [&](Invocation& inv, Call const&) { return answer(inv, 0, {row.start, row.size, 0x41000}); });
    Result r = g.run();
    expect_exit(r);
    EXPECT_EQ(r.console, "detach 0 ds=41000\n");
    auto unmaps = of_kind(r.trace, "task");
    // Two blocks for each of the 52 address bits above the 12 of a page offset.
    EXPECT_LE(unmaps.size(), 104u);
    // Runs along the range: each block must begin where the one before ended, so a gap, an overlap
    // or a wrong order of blocks fails at the first place it occurs.
    Word at = row.from;
    for (auto const& t : unmaps) {
      ASSERT_EQ(t.words.size(), 3u);
      Word fp = t.words[2];
      unsigned order = unsigned(fp >> 6 & 0x3f);
      Word base = fp & ~Word(0xfff);
      EXPECT_EQ(base, at);
      // The low six bits hold the memory type 0x10 and all rights, 7.
      EXPECT_EQ(fp & 0x3f, 0x17u);
      // A block of a given order must begin at a multiple of its size.
      EXPECT_EQ(base & ((Word(1) << order) - 1), 0u) << std::hex << base << " order " << order;
      at = base + (Word(1) << order);
    }
    // Without this a walk that stops early, or makes no unmap at all, would pass the loop.
    EXPECT_EQ(at, row.to);
  }
}

TEST(ClientRm, TheDetachLoopSettlesTheCallersReferences) {
  // Slots 3000, 3001 and 3002 of a private allocator, one reference each.
  constexpr Word A = 3000 << 12, B = 3001 << 12, C = 3002 << 12;
  // One reply of the region manager. In the rows, 4 and 5 make the client detach again while 0, 1,
  // 6 and errors end the loop; 0 and 4 release the reference to ds, 1 and 5 keep it, and 6 takes
  // one more.
  struct Answer {
    long label;
    Word ds;
  };
  struct Row {
    char const* name;
    std::vector<Answer> answers;
    std::size_t detaches;
    // The counters printed are those of A, B and C. A slot left alone shows 2, a released one 0,
    // and one with an additional reference 3.
    char const* console;
  } const rows[] = {
      {"release_keep_release", {{4, A}, {5, B}, {0, C}}, 3, "settle 0 counters 0 2 0\n"},
      {"split_takes_one_more_and_stops", {{6, A}, {0, B}}, 1, "settle 6 counters 3 2 2\n"},
      {"error_stops", {{4, A}, {-2, 0}, {0, B}}, 2, "settle -2 counters 0 2 2\n"},
      {"invalid_selector_is_left_alone", {{4, Invalid}, {0, B}}, 2, "settle 0 counters 2 0 2\n"},
      {"still_attached_elsewhere", {{1, A}, {0, B}}, 1, "settle 1 counters 2 2 2\n"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Guest g({"settle"});
    g.srv.on("rm", [&](Invocation& inv, Call const&) {
      // Past the end the last answer is repeated, so a loop that runs on too long is reported by
      // the count of detaches and does not read behind the list.
      Answer const& a = row.answers[std::min<std::size_t>(g.srv.count("rm"), row.answers.size() - 1)];
      return answer(inv, a.label, {0x10000, 0x1000, a.ds});
    });
    Result r = g.run();
    expect_exit(r);
    EXPECT_EQ(r.console, row.console);
    auto rm = g.srv.of("rm");
    EXPECT_EQ(rm.size(), row.detaches);
    // The request must be the same in each round: the loop does not move on through the range by
    // itself.
    for (Call const& c : rm)
      EXPECT_EQ(c.words, (std::vector<Word>{1, 0x10000, 0x5000, 1}));
    EXPECT_TRUE(of_kind(r.trace, "task").empty());  // releases without a task unmap nothing
  }
}

// ------------------------------------------------------------------ log, memory allocator, parent

TEST(ClientLog, PrintsInChunksOf488AndKeepsTheMessageRegisters) {
  struct Row {
    int len;
    // Index of the send that fails, from 0; -1 lets each of them through. The failing send is
    // recorded too, so its chunk is still listed.
    int fail_at;
    // Bytes per send. A full chunk of 488 bytes takes 61 words, 63 with the two in front, and an
    // empty message sends nothing.
    std::vector<unsigned> chunks;
    char const* console;
  } const rows[] = {
      {1000, -1, {488, 488, 24}, "log kept=1\n"},
      {488, -1, {488}, "log kept=1\n"},
      {489, -1, {488, 1}, "log kept=1\n"},
      {7, -1, {7}, "log kept=1\n"},
      {0, -1, {}, "log kept=1\n"},
      // A failed send drops the rest and leaves the registers as it found them.
      {1000, 1, {488, 488}, "log kept=0\n"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(std::to_string(row.len) + (row.fail_at >= 0 ? " failing" : ""));
    char len[16];
    // Written in hexadecimal, as the guest expects: 1000 becomes 3e8.
    std::snprintf(len, sizeof len, "%x", row.len);
    Guest g({"log", len});
    g.srv.on("log2", [&](Invocation&, Call const&) {
      // Log writes are sends without a reply phase, so the script ends with no_reply or with an
      // error and does not call answer.
      return g.srv.count("log2") == row.fail_at ? Invoke_result::ipc_error(2) : Invoke_result::no_reply();
    });
    Result r = g.run();
    expect_exit(r);
    EXPECT_EQ(r.console, row.console);
    auto sends = g.srv.of("log2");
    ASSERT_EQ(sends.size(), row.chunks.size());
    // Position in the whole message. The text is a pattern of 95 printable characters that runs on
    // across chunks: the second chunk begins at 488, and 488 % 95 is 13, the character '-'. A lost
    // or repeated byte at a chunk's edge therefore shows.
    unsigned pos = 0;
    for (std::size_t i = 0; i < sends.size(); ++i) {
      unsigned n = row.chunks[i];
      EXPECT_TRUE(sends[i].send_only);
      EXPECT_EQ(sends[i].label, VQ_PROTO_LOG);
      EXPECT_EQ(sends[i].flags, 0x2000u);
      // The text is rounded up to whole words: 24 bytes need 3, which makes 5 with the two words
      // in front.
      EXPECT_EQ(sends[i].words.size(), 2 + (n + 7) / 8);
      EXPECT_EQ(sends[i].words[0], 0u);
      std::string want;
      for (unsigned k = 0; k < n; ++k)
        want += char(' ' + (pos + k) % 95);
      EXPECT_EQ(sends[i].text(), want);
      pos += n;
    }
  }
}

TEST(ClientMemAlloc, OwnWordLayoutWithThePhysicalAddressOnlyOnRequest) {
  // The word that stands in front of each argument in the request.
  constexpr Word D = 0x80081;
  struct Row {
    // Hexadecimal as well, so an alignment of c arrives as 12. The physical address is sent when
    // flag 8 is set; the row with flags 5 passes 77 and the request ends after the alignment.
    char const* args;  // size flags align paddr
    // Gets the object to hand out as second parameter. A positive label is passed through as the
    // result, and IPC error 3 appears in the guest as -2003.
    std::function<Invoke_result(Invocation&, Kobject_ptr)> reply;
    char const* console;
    std::vector<Word> words;
  } const rows[] = {
      {"ma 10000 0 c 0", [](Invocation& inv, Kobject_ptr o) { return answer(inv, 0, {}, {object(o)}); },
       "alloc 0\n", {0x4000, D, 0x10000, D, 0, D, 12}},
      {"ma 2000 8 0 80000000", [](Invocation& inv, Kobject_ptr o) { return answer(inv, 0, {}, {object(o)}); },
       "alloc 0\n", {0x4000, D, 0x2000, D, 8, D, 0, D, 0x80000000}},
      {"ma 1000 5 0 77", [](Invocation& inv, Kobject_ptr o) { return answer(inv, 1, {}, {object(o)}); },
       "alloc 1\n", {0x4000, D, 0x1000, D, 5, D, 0}},
      {"ma 1000 0 0 0", [](Invocation& inv, Kobject_ptr) { return answer(inv, -12); }, "alloc -12\n",
       {0x4000, D, 0x1000, D, 0, D, 0}},
      {"ma 1000 0 0 0", [](Invocation&, Kobject_ptr) { return Invoke_result::ipc_error(3); }, "alloc -2003\n",
       {0x4000, D, 0x1000, D, 0, D, 0}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.console);
    Guest g(args_of(row.args));
    g.srv.on("ma", [&](Invocation& inv, Call const&) { return row.reply(inv, g.srv.log); });
    Result r = g.run();
    expect_exit(r);
    EXPECT_EQ(r.console, row.console);
    auto ma = g.srv.of("ma");
    ASSERT_EQ(ma.size(), 1u);
    EXPECT_EQ(ma[0].label, VQ_PROTO_FACTORY);
    EXPECT_EQ(ma[0].words, row.words);
    // The new dataspace is received into the first free slot.
    EXPECT_EQ(ma[0].br[0], Slot0 | 0xa);
    EXPECT_EQ(ma[0].br[1], 0u);
  }
}

// The result of a signal is the label of the parent's reply. The exit notification is sent to the
// parent capability if there is one, and nothing is sent otherwise.
TEST(ClientParent, SignalsAndTheExitNotification) {
  Guest g({"parent"});
  g.srv.on("par", [](Invocation& inv, Call const&) { return answer(inv, 7); });
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console, "== signal\nsignal 7\n== exit-no-parent\n== exit\n");
  auto steps = Vqtest::steps(r);
  auto sig = fake_ipcs(steps["signal"]);
  ASSERT_EQ(sig.size(), 1u);
  EXPECT_EQ(sig[0].dest, Par);
  // The second argument is negative and must arrive sign-extended to a full word.
  EXPECT_EQ(sig[0].words, (std::vector<std::uint64_t>{0, 5, Word(-3)}));
  EXPECT_TRUE(fake_ipcs(steps["exit-no-parent"]).empty());
  auto ex = fake_ipcs(steps["exit"]);
  // The fake receives this notification, so the guest goes on and still ends with status 0, as
  // expect_exit has checked.
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].words, (std::vector<std::uint64_t>{0, 0, ~Word{0}}));  // status -1, sign-extended
}

// ------------------------------------------------------------------ diagnostic channels

TEST(ClientDbg, ChannelsPrintBehindTheirPrefixToStandardOutput) {
  Guest g({"dbg"});
  Result r = g.run();
  expect_exit(r);
  // The returned lengths leave out the prefix: "mask 2 level 3" with its newline is 15 characters,
  // without the "Comp: " in front. For the error line the word "ERROR: " is left out too, and "x
  // 5" with its newline gives 4.
  EXPECT_EQ(r.console,
            "level 1\n"
            // mask 2 at level 1: printf, tag and cprintf print nothing
            "-- level 3\n"
            "Comp: mask 2 level 3\n"
            "ret 15\n"
            "Comp: <- tag\n"
            "Comp[Sub]: with subsystem\n"
            "no component\n"
            "cprintf on\n"
            "impl while off\n"  // printf_impl leaves the test to the caller; the prefix is off
            "ret 15\n"
            "Comp: ERROR: x 5\n"
            "ret 4\n"
            "Comp: FATAL: fatal\n"
            "no prefix\n"
            "ERROR: no component\n");
}

// ------------------------------------------------------------------ kernel-user memory

TEST(ClientKumem, ReservesAnAlignedAreaAndHandsItToTheKernel) {
  // Address the fake region manager answers with; it stays in the guest's output even if the
  // kernel refuses the area afterwards.
  constexpr Word Base = 0x40000000;
  struct Row {
    char const* name;
    char const* args;
    long rm_label;
    std::function<Invoke_result(Invocation&)> task;
    char const* console;
    // Requests expected at each side. For order 2 the client reserves 0x4000 bytes with alignment
    // 14 and hands the kernel a page description of order 14. If the kernel fails, a second
    // request, {4, Base}, returns the area; if the reservation fails, the task is never asked.
    std::vector<std::vector<Word>> rm_words, task_words;
  } const rows[] = {
      {"one_page", "kumem 0", 0, [](Invocation& inv) { return answer(inv, 0); }, "kumem 0 mem=40000000\n",
       {{3, 0, 0x1000, op32(0x20800, 12)}}, {{3, mem_fpage(Base, 12, 6)}}},
      {"four_pages", "kumem 2", 0, [](Invocation& inv) { return answer(inv, 0); }, "kumem 0 mem=40000000\n",
       {{3, 0, 0x4000, op32(0x20800, 14)}}, {{3, mem_fpage(Base, 14, 6)}}},
      {"order_taken_mod_32_for_the_size", "kumem 21", 0, [](Invocation& inv) { return answer(inv, 0); },
       "kumem 0 mem=40000000\n", {{3, 0, 0x2000, op32(0x20800, 45)}}, {{3, mem_fpage(Base, 45, 6)}}},
      {"kernel_refuses", "kumem 0", 0, [](Invocation& inv) { return answer(inv, -22); }, "kumem -22 mem=40000000\n",
       {{3, 0, 0x1000, op32(0x20800, 12)}, {4, Base}}, {{3, mem_fpage(Base, 12, 6)}}},
      {"ipc_error", "kumem 2", 0, [](Invocation&) { return Invoke_result::ipc_error(4); },
       "kumem -2004 mem=40000000\n", {{3, 0, 0x4000, op32(0x20800, 14)}, {4, Base}}, {{3, mem_fpage(Base, 14, 6)}}},
      {"no_area", "kumem 0", -12, [](Invocation& inv) { return answer(inv, 0); }, "kumem -12 mem=0\n",
       {{3, 0, 0x1000, op32(0x20800, 12)}}, {}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Guest g(args_of(row.args));
    g.srv.on("rm", [&](Invocation& inv, Call const& c) {
      // Operation 3 is the reservation and has to return an address; the release that may follow
      // needs just a label.
      if (c.words[0] == 3)
        return row.rm_label ? answer(inv, row.rm_label) : answer(inv, 0, {Base});
      return answer(inv, 0);
    });
    g.srv.on("task", [&](Invocation& inv, Call const&) { return row.task(inv); });
    Result r = g.run();
    expect_exit(r);
    EXPECT_EQ(r.console, row.console);
    std::vector<std::vector<Word>> rm, task;
    for (Call const& c : g.srv.of("rm"))
      rm.push_back(c.words);
    for (Call const& c : g.srv.of("task")) {
      EXPECT_EQ(c.label, VQ_PROTO_TASK);
      task.push_back(c.words);
    }
    EXPECT_EQ(rm, row.rm_words);
    EXPECT_EQ(task, row.task_words);
    // Looks at the whole trace, not just the fakes' records, so a request that went to another
    // task is found as well.
    for (auto const& t : r.trace)
      if (t.label == VQ_PROTO_TASK)
        EXPECT_EQ(t.dest, Task_sel);  // the task given, not the own one
  }
}

// No script is set, and the area's address is up to the platform, so the guest prints whether it
// is aligned and not the address itself.
TEST(ClientKumem, ThePlatformsRegionManagerAndKernelAccept) {
  for (char const* order : {"0", "2"}) {
    SCOPED_TRACE(order);
    Guest g({"kumem", order, "1"});
    Result r = g.run();
    expect_exit(r);
    EXPECT_EQ(r.console, "kumem 0 aligned=1\n");
  }
}

// A full round without the fakes: allocate, attach, write and read the memory, detach. It shows
// that the loader's client agrees with the real servers about the message layouts that the other
// tests check against scripts.
TEST(ClientLoaderSet, WorksWithThePlatformsServersAlone) {
  Guest g({"real"}, "tests/client_loader_cases");
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "alloc 0 size 10000\n"
            "attach 0 aligned=1\n"
            "memory 1234 5678\n"
            "detach 0 same-ds=1\n"
            "printed by the loader's log client\n");
  // Eager mapping asked the dataspace for the whole 64 KiB block at once.
  auto maps = of_kind(r.trace, "dataspace");
  // Counts the map requests, whose low half of the first word is 0. Size and other queries on the
  // dataspace have a different operation there and do not disturb the count.
  std::size_t n = std::count_if(maps.begin(), maps.end(), [](auto const& t) { return (t.words[0] & 0xffffffff) == 0; });
  EXPECT_EQ(n, 1u);
  // Detach unmapped the region from the own task as one block.
  auto unmaps = of_kind(r.trace, "task");
  ASSERT_EQ(unmaps.size(), 1u);
  // Order 16 is 64 KiB, the 0x10000 bytes the guest allocated.
  EXPECT_EQ(vq_fpage_order(unmaps[0].words[2]), 16u);
}

// ------------------------------------------------------------------ flat functions

TEST(ClientFlat, ForwardWithMaskedSelectorsAndCopyOutTheirResults) {
  // Runs each flat function once against simple answers, then compares the guest's output and the
  // complete sequence of requests.
  Guest g({"flat"});
  g.srv.on("ds", [](Invocation& inv, Call const& c) {
    switch (c.words[0]) {
    case 0: {
      unsigned order = vq_fpage_order(c.br[1]);
      return answer(inv, 0, {}, {raw(0x18 | order << 6, c.br[1] | 6)});
    }
    case 2:
      return answer(inv, 0, {0x20000, 5});
    default:
      return answer(inv, 0);
    }
  });
  g.srv.on("rm", [](Invocation& inv, Call const& c) {
    // Must come before the switch: the debug request also has 0 as its first word and would be
    // answered as an attach.
    if (c.label == VQ_PROTO_DEBUG)
      return answer(inv, 5, {9});
    switch (c.words[0]) {
    case 0:
      return answer(inv, 0, {0x100000});
    case 1:
      return answer(inv, 0, {0x7000, 0x1000, 0x41000});
    case 2:
      return answer(inv, 0, {0x3000, 0x1000, 6});  // no offset: -1001
    case 3:
      return answer(inv, 0, {0x20000});
    default:
      return answer(inv, 0);
    }
  });
  // Queries have operation 0 and get an object. For a registration the low half of the first word
  // is 1, so it takes the other branch and gets an empty success.
  g.srv.on("ns1", [&](Invocation& inv, Call const& c) {
    return c.words[0] == 0 ? answer(inv, 0, {}, {object(g.srv.log)}) : answer(inv, 0);
  });
  g.srv.on("ma", [&](Invocation& inv, Call const&) { return answer(inv, 0, {}, {object(g.srv.log)}); });
  Result r = g.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "== ds\n"
            "size 20000 flags 5\n"
            "info 0 20000 5\n"
            "map_info 0 1111 2222\n"  // no request, outputs untouched
            "copy_in 0\n"
            "clear 0 allocate 0\n"
            "map 0 region 0\n"
            "== rm\n"
            "attach 0 100000\n"
            "detach 0 41000\n"
            "find -1001 3000 1000 beef 6 fffffffffffff800\n"
            "show_lists 50001\n"  // the raw reply tag
            "reserve 0 20000 free 0\n"
            "== ns\n"
            "query 0\n"
            "register 0\n"
            "register-none 0\n"
            "== ma\n"
            "alloc 0\n"
            "== log\n");

  // One expected request. Items default to none, so each row without a list also checks that no
  // capability is sent.
  struct Want {
    Word dest;
    long label;
    std::vector<Word> words;  // for namespace requests: the op word only, names below
    std::vector<std::pair<Word, Word>> items = {};
  };
  // In call order. The three requests {2} are from size, flags and info; map_info adds none. A
  // registration without an object has operation word op32(1, 1) and no item.
  std::vector<Want> const want = {
      {Ds, 0x4000, {2}},
      {Ds, 0x4000, {2}},
      {Ds, 0x4000, {2}},
      // Rights and map flags of the source stay, bits 8-10 go.
      {Ds, 0x4000, {3, 0x10, 0x20, 0x30}, {{0xf8, Log_sel | 0x35}}},
      {Ds, 0x4000, {1, 1, 2}},
      {Ds, 0x4000, {4, 3, 4}},
      {Ds, 0x4000, {0, 0, 0, 4}},
      {Ds, 0x4000, {0, 0, 0, 4}},
      {Rm_sel, 0x4005, {0, 0, 0x1000, 0x20006, 0, 12, Ds}, {{8, Ds | 0x35}}},
      {Rm_sel, 0x4005, {1, 0x7000, 1, 2}},  // the whole region at the address
      {Rm_sel, 0x4005, {2, 0x3000, 0x10}},
      {Rm_sel, VQ_PROTO_DEBUG, {0}},
      {Rm_sel, 0x4005, {3, 0, 0x4000, op32(0x20000, 14)}},
      {Rm_sel, 0x4005, {4, 0x8000}},
      {Ns1, 0x4001, {0}},
      {Ns1, 0x4001, {op32(1, 9)}, {{8, Log_sel | 0x31}}},
      {Ns1, 0x4001, {op32(1, 1)}},
      {Ma, VQ_PROTO_FACTORY, {0x4000, 0x80081, 0x1000, 0x80081, 2, 0x80081, 12}},
      {Log2, VQ_PROTO_LOG, {0, 3, bytes_word("hey")}},
      {Log2, VQ_PROTO_LOG, {0, 6, bytes_word("strlen")}},
  };
  std::vector<Trace_record> got;
  for (auto const& t : r.trace)
    if (t.dest_kind == "fake")
      got.push_back(t);
  // The number of requests is checked before the loop, as both lists are indexed together.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].dest, want[i].dest);
    EXPECT_EQ(got[i].label, want[i].label);
    std::vector<std::uint64_t> w = got[i].words;
    // The name's length and bytes are cut off here and compared as text after the loop.
    if (want[i].label == VQ_PROTO_NAMESPACE)
      w.resize(1);
    EXPECT_EQ(w, want[i].words);
    std::vector<std::pair<Word, Word>> items;
    for (auto const& it : got[i].items)
      items.emplace_back(it.w0, it.w1);
    EXPECT_EQ(items, want[i].items);
  }
  auto ns = g.srv.of("ns1");
  // The query, the registration and the registration without an object, in this order; text() can
  // read all three because the name lies at the same place in both operations.
  EXPECT_EQ(names(ns), (std::vector<std::string>{"abc", "abc", "d"}));
  EXPECT_EQ(ns[0].br[0], Slot0 | 0xa);
}
