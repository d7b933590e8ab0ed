// Services through real guest code: the console protocol, typed items in replies, fake
// servers behind named capabilities, the region manager and the memory allocator.
#include "sim_fixture.hpp"

#include <cstring>
#include <functional>
#include <ostream>

#include "servers/console.hpp"

using namespace Vqsim;

namespace {

// The first argument picks the case inside the guest program. Tests that must feed input or add a
// server before the run build their Simulator from these options themselves.
Options scase(std::vector<std::string> args) { return Vqtest::guest("tests/service_cases", std::move(args)); }

// The simulator is gone when this returns, so callers can check only what the Result holds.
Result srun(std::vector<std::string> args) {
  Simulator sim(scase(std::move(args)));
  return sim.run();
}

// Keeps the order of the trace, which is why the tests can index the outcome by the order of the
// guest's calls.
std::vector<Trace_record> where(Result const& r, std::function<bool(Trace_record const&)> pred) {
  std::vector<Trace_record> out;
  for (auto const& t : r.trace)
    if (pred(t))
      out.push_back(t);
  return out;
}

// Console requests of one operation (0 write, 1 read, 2 set, 3 get attributes).
std::vector<Trace_record> console_ops(Result const& r, unsigned op) {
  // The operation is only the low 16 bits of word 0, since a read keeps its maximum above them: a
  // read of up to 100 bytes starts with 0x640001 and still counts as operation 1.
  return where(r, [op](Trace_record const& t) {
    return t.dest_kind == "log" && t.label == VQ_PROTO_LOG && !t.words.empty() && (t.words[0] & 0xffff) == op;
  });
}

std::vector<Trace_record> to(Result const& r, std::string kind, long label) {
  return where(r, [&](Trace_record const& t) { return t.dest_kind == kind && t.label == label; });
}

// Bytes packed in message words.
std::string bytes_of(std::vector<std::uint64_t> const& w, std::size_t from, std::size_t n) {
  // The start counts words but the length counts bytes. bytes_of(w, 2, 488) begins 16 bytes in and
  // reads 61 words, which the caller must know to be there.
  std::string s(n, '\0');
  // With nothing to copy, the vector may be empty and its data pointer null, which memcpy must not
  // be given.
  if (n)
    std::memcpy(s.data(), w.data() + from, n);
  return s;
}

// The fatal check leaves only this helper, not the calling test. It is there to protect the two
// accesses to items[0].
void expect_item(std::vector<Trace_item> const& items, std::uint64_t w0, std::uint64_t w1) {
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].w0, w0);
  EXPECT_EQ(items[0].w1, w1);
}

// A failure here does not end the calling test either, so tests check the size of a list before
// they index it.
void expect_exit(Result const& r) {
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << "\n" << r.console;
  EXPECT_EQ(r.exit_status, 0);
}

// Slots are 0x1000 apart, so the next free ones are 0x41000 and 0x42000. A capability received in
// the first one is reported as 0x40007, the selector with 7 in its low bits.
constexpr std::uint64_t first_slot = 0x40000;  // selector of the first free slot (64)

}  // namespace

// ---------------------------------------------------------------- console

TEST(ServiceConsole, WritesUpTo488BytesInOneMessageAndRefusesMalformedOnes) {
  Result r = srun({"console_write"});
  expect_exit(r);
  std::string text;
  // 487 letters and the newline make 488 bytes, or 61 words. With the operation and the length in
  // front, that is 63 words.
  for (int i = 0; i < 487; ++i)
    text += char('a' + i % 26);
  text += '\n';
  // A malformed write gives -22 only when it is made as a call. Made as a plain send it still
  // reports 0, because there is no reply to carry the refusal, and none of its text may show up
  // here.
  EXPECT_EQ(r.console, text +
                           "full 0 empty 0 empty-call 0\n"
                           "over call -22 send 0\n"
                           "short call -22 send 0\n"
                           "no-length call -22\n");
  // Only the first eight writes are examined. The bound is a minimum because later writes, such as
  // those that print the report lines, may be in the trace too.
  auto w = console_ops(r, 0);
  ASSERT_GE(w.size(), 8u);
  EXPECT_EQ(w[0].op, "send");
  EXPECT_EQ(w[0].flags, 0x2000u);
  ASSERT_EQ(w[0].words.size(), 63u);
  EXPECT_EQ(w[0].words[1], 488u);
  EXPECT_EQ(bytes_of(w[0].words, 2, 488), text);
  // An empty write still carries its length word, which tells it apart from the malformed request
  // that has the operation alone.
  EXPECT_EQ(w[1].words, (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(w[1].result, Trace_record::Result::Sent);
  EXPECT_EQ(w[2].op, "call");
  EXPECT_EQ(w[2].reply_label, 0);
  // The refused ones: 489 bytes in 63 words, 16 bytes in 3 words, no length word.
  EXPECT_EQ(w[3].words.size(), 63u);
  // 63 words leave room for 61 * 8 = 488 bytes after the two leading words, so a length of 489
  // claims one byte more than the message holds.
  EXPECT_EQ(w[3].words[1], 489u);
  EXPECT_EQ(w[3].reply_label, -22);
  EXPECT_EQ(w[4].result, Trace_record::Result::Sent);
  // 16 bytes would need two words of text and so four in all. Record 6 between these checks is the
  // same request made as a send.
  EXPECT_EQ(w[5].words.size(), 3u);
  EXPECT_EQ(w[5].reply_label, -22);
  EXPECT_EQ(w[7].words.size(), 1u);
  EXPECT_EQ(w[7].reply_label, -22);
}

namespace {

// Each entry of maxes is one read by the guest. They are strings because they are passed on as
// program arguments.
struct Read_case {
  char const* name;
  std::string input;
  std::vector<std::string> maxes;
  std::string expect;
};
// GoogleTest finds this by its name and argument types, and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(Read_case const& c, std::ostream* os) { *os << c.name; }

class ConsoleRead : public ::testing::TestWithParam<Read_case> {};

}  // namespace

// The console shows what the guest made of the replies, and the loop then checks the replies
// themselves, with pos marking how much of the input has been handed out.
TEST_P(ConsoleRead, AnswersWhatIsQueuedAndSaysWhenThatIsAll) {
  auto const& c = GetParam();
  std::vector<std::string> args{"console_read"};
  args.insert(args.end(), c.maxes.begin(), c.maxes.end());
  Simulator sim(scase(args));
  // Queued before the run starts, so even the first read finds all of the input.
  sim.feed_input(c.input);
  Result r = sim.run();
  expect_exit(r);
  EXPECT_EQ(r.console, c.expect);

  // Every reply: the count in bits 0..29, the bytes from word 1 in as many words as they need,
  // taken from the input in order.
  auto reads = console_ops(r, 1);
  // Must hold before the loop, which uses the same index for the reads and for maxes.
  ASSERT_EQ(reads.size(), c.maxes.size());
  std::size_t pos = 0;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    auto const& t = reads[i];
    std::uint64_t max = std::stoul(c.maxes[i]);
    EXPECT_EQ(t.words, (std::vector<std::uint64_t>{max << 16 | 1}));
    // A refused read takes nothing from the queue, so pos stays put. After the refused 497 the
    // next read must still return "abc" from its beginning.
    if (t.reply_label < 0)
      continue;
    ASSERT_FALSE(t.reply_words.empty());
    // The count and the end flag share word 0, the flag being bit 31. Bit 30 belongs to neither
    // and is not checked.
    std::uint64_t count = t.reply_words[0] & 0x3fffffff;
    bool end = t.reply_words[0] >> 31 & 1;
    ASSERT_LE(count, max);
    // The byte count is rounded up to whole words after the leading one: 14 bytes give 3 words,
    // and an empty answer gives just 1.
    ASSERT_EQ(t.reply_words.size(), 1 + (count + 7) / 8);
    EXPECT_EQ(bytes_of(t.reply_words, 1, count), c.input.substr(pos, count));
    pos += count;
    // The flag must be set exactly when this read took the last byte. With 20 bytes queued, a read
    // of 8 leaves it clear and the following 12 set it. With no input at all, the first read
    // already sets it.
    EXPECT_EQ(end, pos == c.input.size()) << "read " << i;
  }
}

// The limits follow from the message size: 496 bytes are 62 words, which with the leading word
// make 63, so 497 is refused. In FullPiece the guest prints only 24 of the 496 bytes, and the
// trace check covers the rest. MaxEqualToTheRest makes sure that a completely filled read can also
// report the end.
INSTANTIATE_TEST_SUITE_P(
    Service, ConsoleRead,
    ::testing::Values(
        Read_case{"QueuedInput", "hello, console", {"100"}, "read 100: 0 14 end 'hello, console'\n"},
        Read_case{"MaxSmallerThanQueued",
                  "0123456789abcdefghij",
                  {"8", "100", "100"},
                  "read 8: 0 8 more '01234567'\nread 100: 0 12 end '89abcdefghij'\nread 100: 0 0 end ''\n"},
        Read_case{"MaxEqualToTheRest",
                  "0123456789abcdefghij",
                  {"8", "12"},
                  "read 8: 0 8 more '01234567'\nread 12: 0 12 end '89abcdefghij'\n"},
        Read_case{"Empty", "", {"16"}, "read 16: 0 0 end ''\n"},
        Read_case{"FullPiece",
                  std::string(500, 'x'),
                  {"496", "496"},
                  "read 496: 0 496 more '" + std::string(24, 'x') + "'\nread 496: 0 4 end 'xxxx'\n"},
        Read_case{"MaxAboveAPieceIsRefused", "abc", {"497", "3"}, "read 497: -22\nread 3: 0 3 end 'abc'\n"}),
    [](auto const& info) { return std::string(info.param.name); });

// The guest creates a semaphore, binds it to the console, finds no input and blocks on the
// semaphore. Input arriving later must wake it, and a second down must find nothing left.
TEST(ServiceConsole, BoundSemaphoreWakesTheReaderWhenInputArrives) {
  // The guest gets the same time as an argument, which lets it report whether it woke after the
  // input.
  constexpr std::uint64_t input_at = 50000;
  Simulator sim(scase({"console_wait", std::to_string(input_at)}));
  // Has to be scheduled before run(), which returns only when the guest has finished.
  sim.feed_input_at(input_at, "late input");
  Result r = sim.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "create 0 item=38:40007\n"
            "bind-no-item -22\n"
            "bind 0\n"
            "before 16: 0 0 end ''\n"
            "down 0 woke-after-input yes\n"
            "after 16: 0 10 end 'late input'\n"
            "down-again -2003\n");

  auto made = to(r, "factory", VQ_PROTO_FACTORY);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].words, (std::vector<std::uint64_t>{std::uint64_t(VQ_PROTO_SEMAPHORE)}));
  // The new semaphore lands in the first free slot, and the bind below passes on the same selector
  // with 0x37 in its low bits.
  expect_item(made[0].reply_items, 0x38, first_slot | 7);

  auto binds = to(r, "log", VQ_PROTO_IRQ);
  // The first bind came without an item and was refused with -22, so the checks look at the second
  // one.
  ASSERT_EQ(binds.size(), 2u);
  EXPECT_EQ(binds[1].words, (std::vector<std::uint64_t>{0, 0}));
  expect_item(binds[1].items, 8, first_slot | 0x37);
  EXPECT_EQ(binds[1].reply_label, 0);

  // The down blocked from before the input until exactly its arrival; the second one found
  // no stale count and ran into its deadline.
  auto downs = to(r, "semaphore", VQ_PROTO_SEMAPHORE);
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].words, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(downs[0].result, Trace_record::Result::Reply);
  EXPECT_EQ(downs[0].reply_label, 0);
  EXPECT_LT(downs[0].time_us, input_at);
  EXPECT_EQ(downs[0].time_us + downs[0].duration_us, input_at);
  // Error 3 is what the guest prints as -2003. The duration above zero shows that the call really
  // waited instead of failing at once.
  EXPECT_EQ(downs[1].result, Trace_record::Result::Error);
  EXPECT_EQ(downs[1].error, 3u);
  EXPECT_GT(downs[1].duration_us, 0u);
}

// Sets attributes with extra bits in the upper half of a word, reads them back, then tries a
// request that is too short and one with an unknown operation.
TEST(ServiceConsole, AttributesRoundTripInTheirLow32Bits) {
  Result r = srun({"console_attr"});
  expect_exit(r);
  EXPECT_EQ(r.console,
            "get 0 500 5 8a3b\n"
            "set 0\n"
            "get 0 104 1 8a31\n"
            "set-short -22\n"
            "get 0 104 1 8a31\n"
            "unknown-op -38\n");
  // The second get follows the valid set. The third follows the short one, and its console line
  // must be the same as before, so a refused set changes nothing.
  auto gets = console_ops(r, 3);
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(gets[1].reply_words, (std::vector<std::uint64_t>{0, 0x104, 1, 0x8a31}));
  auto sets = console_ops(r, 2);
  ASSERT_EQ(sets.size(), 2u);
  // The upper half 0xdead0000 was really sent, yet the get above returned plain 0x104. This proves
  // that the server dropped those bits and not the client.
  EXPECT_EQ(sets[0].words, (std::vector<std::uint64_t>{2, 0xdead000000000104, 1, 0x8a31}));
}

// ---------------------------------------------------------------- items

TEST(ServiceItems, CapabilityLandsInTheNamedSlotOrTheIpcFails) {
  Result r = srun({"item_cap"});
  expect_exit(r);
  // IPC errors are printed as -2000 minus the error code, so error 17 appears as -2017 and error 4
  // as -2004.
  EXPECT_EQ(r.console,
            "alloc 0 item=38:40007\n"
            "info 0 size=3000 flags=7\n"
            "alloc-lid-ok 0 item=38:41007\n"
            "info 0 size=1000\n"
            "alloc-no-buffer -2017\n"
            "info-empty-slot -2004\n");
  auto allocs = to(r, "mem_alloc", VQ_PROTO_FACTORY);
  // The allocation without a receive buffer is counted too: its request went out, and the IPC
  // failed because the returned capability had nowhere to go.
  ASSERT_EQ(allocs.size(), 3u);
  expect_item(allocs[0].reply_items, 0x38, first_slot | 7);
  EXPECT_EQ(allocs[2].result, Trace_record::Result::Error);
  EXPECT_EQ(allocs[2].error, 17u);
  auto infos = to(r, "dataspace", VQ_PROTO_DATASPACE);
  // The guest asks for information three times, but the last request names an empty slot and so is
  // not recorded under a dataspace.
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].dest, first_slot);
  EXPECT_EQ(infos[0].reply_words, (std::vector<std::uint64_t>{0x3000, 7}));
  // With no object behind the slot, the record can be found only by its selector: 0x42000, two
  // slots after the first free one.
  auto empty = where(r, [](Trace_record const& t) { return t.dest == first_slot + 0x2000; });
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].dest_kind, "-");
}

// Maps dataspaces through receive windows of different sizes and checks the address and order that
// arrive, then offers a mapping where only a capability buffer is open.
TEST(ServiceItems, MemoryLandsInTheReceiveWindowCutToFit) {
  Result r = srun({"item_mem"});
  expect_exit(r);
  EXPECT_EQ(r.console,
            "map-window-13 0 item=358:60000356 order=13\n"
            "rw 1111 3333 2222\n"
            "map-alias 0 item=318:60100316 value=3333\n"
            "map-window-16 0 item=318:60202316 order=12\n"
            "rw 4444\n"
            "map-ro 0 item=318:60300314 value=1111\n"
            "map-into-cap-buffer -2017\n");
  // Word 0 is the operation, and 0 is the map request. Other requests to a dataspace are left out
  // so that the indices below count maps alone.
  auto maps = where(r, [](Trace_record const& t) {
    return t.dest_kind == "dataspace" && !t.words.empty() && t.words[0] == 0;
  });
  ASSERT_EQ(maps.size(), 5u);
  // Order 13 offered by a 64 KiB dataspace cut to an 8 KiB window.
  EXPECT_EQ(maps[0].words, (std::vector<std::uint64_t>{0, 0, 0, 6}));
  // The order sits above bit 6 in both words. 13 << 6 is 0x340, so they are 0x358 and 0x60000356,
  // as the guest prints them.
  expect_item(maps[0].reply_items, 0x18 | 13 << 6, 0x60000000 | 13 << 6 | 0x16);
  // The last page of a 3-page dataspace, at its hot spot inside a 64 KiB window.
  EXPECT_EQ(maps[2].words, (std::vector<std::uint64_t>{0, 0x2000, 0x2000, 6}));
  // The offset 0x2000 is kept inside the window that starts at 0x60200000, so the page appears at
  // 0x60202000. Only order 12 arrives although the window has room for order 16.
  expect_item(maps[2].reply_items, 0x18 | 12 << 6, 0x60202000 | 12 << 6 | 0x16);
  // A buffer of the wrong type fails with the same error as a missing buffer.
  EXPECT_EQ(maps[4].error, 17u);
}

// ---------------------------------------------------------------- faults after mapping changes

namespace {

// Finds the start address that the region manager chose for the n-th attach, counting from 0.
// Attaches without reply words are skipped, and since they have no address they do not take up an
// index.
std::uint64_t nth_rm_attach(Result const& r, std::size_t n) {
  auto a = where(r, [](Trace_record const& t) {
    return t.dest_kind == "rm" && !t.words.empty() && t.words[0] == 0 && !t.reply_words.empty();
  });
  // If there was no such attach, the all-ones address cannot match the fault report, so the test
  // fails with a message instead of reading past the list.
  return n < a.size() ? a[n].reply_words[0] : ~std::uint64_t{0};
}

}  // namespace

namespace {

// The expected address is a function of the Result because the region manager picks the attach
// address during the run. Fixed mappings simply return a constant.
struct Fault_case {
  char const* name;
  std::vector<std::string> args;
  char const* access;
  std::function<std::uint64_t(Result const&)> addr;
  char const* symbol;
  char const* last_line;  // the console ends here: nothing ran after the faulting access
};
void PrintTo(Fault_case const& c, std::ostream* os) { *os << c.name; }

class AccessFault : public ::testing::TestWithParam<Fault_case> {};

}  // namespace

// The fault must end the run at the very access under test, so kind, address, function and last
// console line are all checked.
TEST_P(AccessFault, StopsTheRunAtTheAccess) {
  auto const& c = GetParam();
  Result r = srun(c.args);
  ASSERT_EQ(r.end.kind, Run_end::Kind::Page_fault) << r.end.report << "\n" << r.console;
  EXPECT_EQ(r.exit_status, 201);
  char want[96];
  // The expected text stops at "pc" because the program counter changes with every build of the
  // guest. The symbol check below covers the place, again without the offset.
  std::snprintf(want, sizeof want, "page fault: %s at %#llx in thread T1 (main), pc", c.access,
                static_cast<unsigned long long>(c.addr(r)));
  EXPECT_NE(r.end.report.find(want), std::string::npos) << r.end.report;
  EXPECT_NE(r.end.report.find(c.symbol), std::string::npos) << r.end.report;
  std::string tail = c.last_line;
  // Without this check the subtraction below would wrap for a short console, and substr would
  // throw instead of reporting a failure.
  ASSERT_GE(r.console.size(), tail.size());
  EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail) << r.console;
}

// 0x60002000 is the first byte after the 8 KiB window at 0x60000000, and 0x60300000 is the page
// mapped read-only. For the region manager, attach 0 is the region that was detached and unmapped,
// and attach 1 is the view.
INSTANTIATE_TEST_SUITE_P(
    Service, AccessFault,
    ::testing::Values(
        Fault_case{"BeyondTheReceiveWindow", {"item_mem", "beyond-window"}, "read",
                   [](Result const&) { return std::uint64_t{0x60002000}; }, "<case_item_mem+",
                   "map-into-cap-buffer -2017\n"},
        Fault_case{"WriteToReadOnlyMapping", {"item_mem", "write-ro"}, "write",
                   [](Result const&) { return std::uint64_t{0x60300000}; }, "<case_item_mem+",
                   "map-into-cap-buffer -2017\n"},
        Fault_case{"ReadAfterDetachAndUnmap", {"rm", "touch-after-unmap"}, "read",
                   [](Result const& r) { return nth_rm_attach(r, 0); }, "<case_rm+", "unmap 0\n"},
        Fault_case{"WriteToReadOnlyRegion", {"rm", "write-view"}, "write",
                   [](Result const& r) { return nth_rm_attach(r, 1); }, "<case_rm+",
                   "attach-view 0 value=a1\n"}),
    [](auto const& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- fake servers

namespace {

// Operation codes that the guest puts in word 0. The Word base type lets them be compared with
// message registers directly, and the values must agree with the guest's.
enum : Word {
  fake_scripted = 1,
  fake_refuse = 2,
  fake_local_id = 3,
  fake_raw_item = 4,
  fake_items_override = 5,
  fake_ipc_error = 6,
  fake_send_only = 7,
  fake_give_log = 8,
};
constexpr long fake_proto = 0x4321;

}  // namespace

// Looks at each exchange from three sides: what the guest prints, what the server received, and
// what the trace recorded.
TEST(ServiceFake, SeesTheExactRequestAndScriptsEveryKindOfReply) {
  Simulator sim(scase({"fake"}));
  Kobject_ptr log = sim.console().shared_from_this();
  // Starts as true so that the check at the end also fails if the send never reaches the handler.
  bool send_wanted_reply = true;
  // The handler uses locals by reference, so they must outlive the run. The returned server keeps
  // the requests it received for the checks afterwards.
  auto svc = sim.add_fake_server("svc", fake_proto, [&](Invocation& inv) -> Invoke_result {
    Message const& rq = inv.request;
    Message& rp = inv.reply;
    switch (rq.mr[0]) {
    case fake_scripted:
      rp.set_word(0, 0xfeedf00d);
      rp.set_word(1, 0x1234);
      return Kobject::answer(inv, 42);
    case fake_refuse:
      return Kobject::answer(inv, -34);
    // The guest asks for this three times. The server answers alike each time, and only the
    // receive buffer decides whether the id arrives or the IPC fails with error 17.
    case fake_local_id: {
      auto& it = rp.add_item();
      it.kind = Msg_item::Kind::Local_id;
      it.local_id = 0xabc000;
      return Kobject::answer(inv, 0);
    }
    case fake_raw_item: {
      rp.set_word(0, 0x99);
      auto& it = rp.add_item();
      it.kind = Msg_item::Kind::Raw;
      it.raw[0] = 0x1234;
      it.raw[1] = 0x5678;
      return Kobject::answer(inv, 0);
    }
    // The tag claims two items and none is added. The guest must see the count from the tag,
    // words=1 items=2.
    case fake_items_override:
      rp.set_word(0, 0x77);
      rp.tag_items_override = 2;
      return Kobject::answer(inv, 0);
    // The guest chooses the error in word 1 and asks in turn for 2, 3, 9, 15 and 16, which it
    // prints as -2002 to -2016.
    case fake_ipc_error:
      return Invoke_result::ipc_error(unsigned(rq.mr[1]));
    // Notes whether the sender waits for an answer and then gives none, since a plain send has
    // nobody to receive it.
    case fake_send_only:
      send_wanted_reply = inv.wants_reply;
      return Invoke_result::no_reply();
    case fake_give_log: {
      auto& it = rp.add_item();
      it.kind = Msg_item::Kind::Object;
      it.object = log;
      it.rights = rq.mr[1] == 1 ? 0 : VQ_FPAGE_RWX;  // 1: composed without rights (all of them)
      return Kobject::answer(inv, 0);
    }
    }
    return Kobject::answer(inv, -38);
  });
  Result r = sim.run();
  expect_exit(r);
  EXPECT_EQ(r.console,
            "scripted 42 words=2 items=0 feedf00d 1234\n"
            "refuse -34 words=0 items=0\n"
            "local-id 0 words=0 items=1 3c abc000\n"
            "local-id-not-ok -2017\n"
            "local-id-no-buffer -2017\n"
            "raw 0 words=1 items=1 99 1234 5678\n"
            "override 0 words=1 items=2 77\n"
            "ipc-error-2 -2002\n"
            "ipc-error-3 -2003\n"
            "ipc-error-9 -2009\n"
            "ipc-error-15 -2015\n"
            "ipc-error-16 -2016\n"
            "send 0\n"
            "give-log 0 words=0 items=1 38 41007\n"
            "through the received capability\n"
            "give-log-host-rights 0 words=0 items=1 38 42007\n");

  // What the server saw, request by request.
  auto const& rq = svc->requests;
  // Requests whose reply later failed on the guest's side are counted as well, because the server
  // had already received them.
  ASSERT_EQ(rq.size(), 15u);
  EXPECT_EQ(rq[0].label, fake_proto);
  ASSERT_EQ(rq[0].words, 4u);
  EXPECT_EQ(rq[0].mr[0], fake_scripted);
  EXPECT_EQ(rq[0].mr[1], 0x1122334455667788u);
  EXPECT_EQ(rq[0].mr[2], Word(-5));
  EXPECT_EQ(rq[0].mr[3], 0xabcu);
  ASSERT_EQ(rq[0].items, 1u);
  EXPECT_EQ(rq[0].item[0].kind, Msg_item::Kind::Object);
  // The handler gets the very object behind the selector, so comparing pointers shows that the
  // guest's log and the console are the same.
  EXPECT_EQ(rq[0].item[0].object, log);
  EXPECT_EQ(rq[0].item[0].rights, 5u);
  EXPECT_EQ(rq[0].item[0].raw[0], 8u);
  EXPECT_EQ(rq[0].item[0].raw[1] & 0xfff, 0x35u);
  // The selector is the raw word without its low 12 bits, which hold 0x35 here.
  EXPECT_EQ(rq[0].item[0].sender_selector, rq[0].item[0].raw[1] & ~Word{0xfff});
  std::vector<Word> ops;
  for (auto const& m : rq)
    ops.push_back(m.mr[0]);
  // The repeats are the variants of one operation: three local ids, five IPC errors and two ways
  // of handing out the log.
  EXPECT_EQ(ops, (std::vector<Word>{1, 2, 3, 3, 3, 4, 5, 6, 6, 6, 6, 6, 7, 8, 8}));
  EXPECT_EQ(rq[8].mr[1], 3u);
  EXPECT_EQ(rq[12].mr[1], 0x5eu);
  EXPECT_FALSE(send_wanted_reply);

  // The same fifteen exchanges as the caller saw them, so an index here refers to the same request
  // as in the server's list.
  auto calls = to(r, "fake", fake_proto);
  ASSERT_EQ(calls.size(), 15u);
  EXPECT_EQ(calls[0].reply_words, (std::vector<std::uint64_t>{0xfeedf00d, 0x1234}));
  expect_item(calls[2].reply_items, 0x3c, 0xabc000);
  // The server answered this one with label 0, but the guest had not agreed to take a local id, so
  // the caller sees an error.
  EXPECT_EQ(calls[3].error, 17u);
  EXPECT_EQ(calls[12].op, "send");
  EXPECT_EQ(calls[12].result, Trace_record::Result::Sent);
  // The slot after the first free one, giving 0x41007. The guest then writes its next console line
  // through this capability.
  expect_item(calls[13].reply_items, 0x38, first_slot + 0x1000 + 7);
  expect_item(calls[14].reply_items, 0x38, first_slot + 0x2000 + 7);  // installed with all rights
}

// ---------------------------------------------------------------- region manager

TEST(ServiceRm, AttachTouchDetachThenUnmap) {
  // Attaches a dataspace, touches it, attaches a second view, detaches the first region twice and
  // finally unmaps its pages.
  Result r = srun({"rm"});
  expect_exit(r);
  EXPECT_EQ(r.console,
            "attach 0 aligned yes\n"
            "touch sum=286\n"
            "attach-view 0 value=a1\n"
            "detach 0 start=same size=4000 ds=40000\n"
            "detach-again -2\n"
            "unmap 0\n");
  auto rm = to(r, "rm", VQ_PROTO_RM);
  // Two attaches and two detaches. The unmap goes to the task and is looked up separately below.
  ASSERT_EQ(rm.size(), 4u);
  // Attach: start 0 with the search flag, size, rights 6, offset, alignment, client selector,
  // and the dataspace as an item.
  EXPECT_EQ(rm[0].words, (std::vector<std::uint64_t>{0, 0, 0x4000, 0x20006, 0, 14, first_slot}));
  expect_item(rm[0].items, 8, first_slot | 0x37);
  ASSERT_EQ(rm[0].reply_words.size(), 1u);
  // The start was left to the region manager, so it is read from the reply and used to build the
  // later expectations.
  std::uint64_t start = rm[0].reply_words[0];
  // The attach asked for alignment 14, meaning 2^14 = 0x4000 bytes, so the low 14 bits must be
  // clear.
  EXPECT_EQ(start & 0x3fff, 0u);
  // Detach hands back the region and the client selector given at attach.
  EXPECT_EQ(rm[2].words, (std::vector<std::uint64_t>{1, start, 0x4000, 0}));
  EXPECT_EQ(rm[2].reply_label, 0);
  EXPECT_EQ(rm[2].reply_words, (std::vector<std::uint64_t>{start, 0x4000, first_slot}));
  // The region is already gone, so detaching it again must be refused and not hit some other
  // region.
  EXPECT_EQ(rm[3].reply_label, -2);
  auto unmap = to(r, "task", VQ_PROTO_TASK);
  ASSERT_EQ(unmap.size(), 1u);
  // The last word combines address, order and low bits. 14 << 6 is 0x380, which describes the
  // 0x4000 bytes of the region and cannot collide with the address because that is aligned to 16
  // KiB.
  EXPECT_EQ(unmap[0].words, (std::vector<std::uint64_t>{1, 0x80000000, start | 14 << 6 | 0x17}));
  EXPECT_EQ(unmap[0].reply_label, 0);
}

// ---------------------------------------------------------------- memory allocator

namespace {

struct Alloc_case {
  char const* name;
  std::vector<std::string> args;  // size, flags, alignment [, physical address]
  // The exact request: the protocol word, then each value with 0x80081 in front of it. Three
  // arguments make 7 words, and the optional fourth makes 9.
  std::vector<std::uint64_t> words;
  std::string expect;
};
void PrintTo(Alloc_case const& c, std::ostream* os) { *os << c.name; }

class MemAlloc : public ::testing::TestWithParam<Alloc_case> {};

}  // namespace

// Checks the request even when the allocation is refused, which shows that the refusal came from
// the server and that the guest did not filter the values first.
TEST_P(MemAlloc, FactoryRequestWithTypedArguments) {
  auto const& c = GetParam();
  std::vector<std::string> args{"alloc"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Result r = srun(args);
  expect_exit(r);
  EXPECT_EQ(r.console, c.expect);
  auto a = to(r, "mem_alloc", VQ_PROTO_FACTORY);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].words, c.words);
  EXPECT_TRUE(a[0].items.empty());
  // A refused allocation must not hand out a capability, so its reply has to be free of items.
  if (a[0].reply_label == 0)
    expect_item(a[0].reply_items, 0x38, first_slot | 7);
  else
    EXPECT_TRUE(a[0].reply_items.empty());
}

// A size of 5000 comes back as 0x1388, which is the same number, so the server reports it without
// rounding. Zero and negative sizes both give -12, and the request with a physical address gives
// -22.
INSTANTIATE_TEST_SUITE_P(
    Service, MemAlloc,
    ::testing::Values(
        Alloc_case{"Success",
                   {"0x2000", "0", "0"},
                   {0x4000, 0x80081, 0x2000, 0x80081, 0, 0x80081, 0},
                   "alloc 0 item=38:40007 info 0 size=2000\n"},
        Alloc_case{"UnalignedSizeAndAlignment",
                   {"5000", "0", "16"},
                   {0x4000, 0x80081, 5000, 0x80081, 0, 0x80081, 16},
                   "alloc 0 item=38:40007 info 0 size=1388\n"},
        Alloc_case{"ZeroSize", {"0", "0", "0"}, {0x4000, 0x80081, 0, 0x80081, 0, 0x80081, 0}, "alloc -12\n"},
        Alloc_case{"NegativeSize",
                   {"-4096", "0", "0"},
                   {0x4000, 0x80081, Word(-4096), 0x80081, 0, 0x80081, 0},
                   "alloc -12\n"},
        Alloc_case{"PhysicalAddress",
                   {"0x2000", "8", "0", "0x100000"},
                   {0x4000, 0x80081, 0x2000, 0x80081, 8, 0x80081, 0, 0x80081, 0x100000},
                   "alloc -22\n"}),
    [](auto const& info) { return std::string(info.param.name); });
