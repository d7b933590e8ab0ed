// The RPC stubs of the runtime (sys/include/vq/sys/proto) in a guest program against a
// scripted server: each case gives the replies, the console lines the guest prints and the
// requests that must appear in the IPC trace, word by word. The guest fills the message
// registers with 0xa5 bytes before a call, so bytes a stub leaves alone show up as a5.
#include "sim_fixture.hpp"

#include <cstdio>
#include <cstring>
#include <ostream>

#include "servers/console.hpp"

// The stub headers compile on the host too (only the records are usable there).
#include <vq/sys/proto/all.hpp>

using namespace Vqsim;

namespace {

// Same byte pattern the guest puts in its message registers before a call. packed() pads with it,
// so an expected request also states which bytes a stub must leave unwritten.
constexpr Word Poison = 0xa5a5a5a5a5a5a5a5;
constexpr Word Log_sel = 0xb000;     // slot 11: the log the guest sends
constexpr Word Thread_sel = 0x6000;  // slot 6: the main thread
// Selectors are the slot number shifted left by 12, so this is slot 1. The low 12 bits stay free
// for the bits a stub adds: an expected item of Task_sel | 0x37 is 0x1037.
constexpr Word Task_sel = 0x1000;

// One typed item the server puts in a reply. The handler in the test copies the words for every
// kind, and adds the object and its rights for Object alone.
struct Item {
  Msg_item::Kind kind = Msg_item::Kind::Object;  // Object: the console log
  Word w0 = 0, w1 = 0;                           // Local_id: w1; Raw: both
};
Item const Obj{};
Item local_id(Word id) { return {Msg_item::Kind::Local_id, 0, id}; }
Item raw(Word w0, Word w1) { return {Msg_item::Kind::Raw, w0, w1}; }

// One scripted answer, written as an aggregate in the table: {0} is a bare label, and {0, {1, 2},
// {}, 31} is two words and no real item under a tag that claims 31.
struct Reply {
  long label = 0;
  std::vector<Word> words = {};
  std::vector<Item> items = {};
  int items_override = -1;  // the tag claims this many items
  // Any nonzero value wins over the other fields, because the handler tests it before it writes a
  // word or an item.
  unsigned ipc_error = 0;   // fail the IPC instead
};
Reply ipc_error(unsigned e) { return {0, {}, {}, -1, e}; }

// What one request must look like in the trace. Items are compared by their two raw words, not by
// the object they refer to.
struct Request {
  long label;
  std::vector<Word> words;
  std::vector<std::pair<Word, Word>> items = {};
};

// The name does double duty: it is the argument that selects the case in the guest and the suffix
// of the test name, so it must be unique and made of letters, digits and underscores.
struct Rpc_case {
  std::string name;
  std::vector<Reply> replies;  // in order; the last one answers every further request
  std::string console;
  std::vector<Request> requests;
};

std::ostream& operator<<(std::ostream& o, Rpc_case const& c) { return o << c.name; }

// Head words, then `bytes` packed little-endian with the poison in the rest of the last word.
std::vector<Word> packed(std::vector<Word> head, std::string const& bytes) {
  // Each round starts from a full poison word and overwrites only the bytes that exist. "bar"
  // becomes 0xa5a5a5a5a5726162, while 488 bytes fill 61 words exactly and leave no poison.
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    Word w = Poison;
    std::memcpy(&w, bytes.data() + i, std::min<std::size_t>(8, bytes.size() - i));
    head.push_back(w);
  }
  return head;
}
std::string pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i)
    s += char('a' + i % 26);
  return s;
}
// Unlike packed(), the unused bytes are zero. The string must not be longer than 8 characters,
// since it is copied into a single word.
Word bytes_word(char const* s) {
  Word w = 0;
  std::memcpy(&w, s, std::strlen(s));
  return w;
}
// Puts a 32-bit value in the upper half of the word that starts with the op code: op32(1, 5) is
// 0x500000001. The op must fit in 32 bits or it would run into the upper value.
constexpr Word op32(Word op, Word high) { return op | high << 32; }

// Renders a request as text so that a mismatch is readable in the test log. The label is decimal
// and the words are hex: label 0 with words 0x10 and 0x20 gives "0 w=[10 20] i=[]".
std::string show(long label, std::vector<Word> const& w, std::vector<std::pair<Word, Word>> const& it) {
  std::string s = std::to_string(label) + " w=[";
  // The longest piece is a space, two 16-digit words and a colon, 34 characters plus the
  // terminator, so 64 bytes are enough.
  char buf[64];
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s%llx", i ? " " : "", (unsigned long long)w[i]);
    s += buf;
  }
  s += "] i=[";
  for (std::size_t i = 0; i < it.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s%llx:%llx", i ? " " : "", (unsigned long long)it[i].first,
                  (unsigned long long)it[i].second);
    s += buf;
  }
  return s + "]";
}

// Replies, console lines and requests each follow the order in which the guest makes its calls.
// Adding a call to a guest case shifts the later entries of all three lists.
std::vector<Rpc_case> cases() {
  // The "layouts" case has a single reply that serves all its requests, so it carries enough zero
  // words for stubs that expect quite different numbers of results.
  std::vector<Word> zeros(24, 0);
  // A mapping item of order 16, that is 64 KiB. The order sits above bit 6, so the words come out
  // as 0x418 and 0x60000417, and the guest reports order=16 from them.
  Item mapped = raw(0x18 | 16 << 6, 0x60000000 | 16 << 6 | 0x17);
  // A console line without a matching request means that the stub refused before any IPC. In
  // "unlink", 488 bytes go out as 2 + 61 = 63 words, whereas 489 bytes give -1002 and add no
  // request. In "required_cap" six results stand against two requests for the same reason.
  return {
      // ------------------------------------------------------------ arrays in requests
      {"unlink", {{0}}, "unlink-488 0\nunlink-489 -1002\n", {{0x4001, packed({3, 488}, pattern(488))}}},
      {"register",
       {{0}},
       "register-473-obj -1002\nregister-473 0\nregister-obj 0\n",
       {{0x4001, packed({op32(1, 5), 473}, pattern(473))},
        {0x4001, packed({op32(1, 6), 3}, "abc"), {{8, Log_sel | 0x35}}}}},
      {"inhibitor",
       {{0}, {0}, {0, {9, 6, bytes_word("abcdef")}}, {0, {9}}},
       "acquire-empty 0\nacquire-481-bytes -1002\nacquire-480-bytes 0\n"
       "next-lock 0 id=9 len=4 name=abcdxxx\nnext-lock-no-name -1001 id=9 len=4\n",
       {{0x4007, packed({0, 7, 1}, std::string(1, '\0'))},
        {0x4007, packed({0, 8, 480}, std::string(480, 'r'))},
        {0x4007, {2, 5}},
        {0x4007, {2, 9}}}},
      {"axis",
       {{0, {2, 0x11, 0x12, 0x13, 0x21, 0x22, 0x23}}, {0, {3, 1, 2, 3}}},
       "axis 0 n=1 11 12 13 next=b\naxis-too-many -1001 n=2\n",
       {{0x4006, {4, 7, 3, op32(1, 2), op32(3, 0xa5a5a5a5)}}, {0x4006, {4, 7, 3, op32(1, 2), op32(3, 0xa5a5a5a5)}}}},

      // ------------------------------------------------------------ short and malformed replies
      {"info",
       {{0, {0x10000}}, {0, {0x10000, 7}}},
       "info-short -1001 1111 2222\ninfo 0 10000 7\n",
       {{0x4000, {2}}, {0x4000, {2}}}},
      {"map_info",
       {{0, {0x5000}}, {0, {0x5000, 0x9000}, {}, 32}, {0, {1, 2}, {}, 31}, {0, {1, 2}, {}, 30}},
       // Two words and 31 items need 512 bytes of the 504; 30 items fit.
       "map_info-short -1001 5000 2222\nmap_info-32-items -1001 5000 9000\nmap_info-31-items -1001\n"
       "map_info-30-items 0\n",
       {{0x4000, {5}}, {0x4000, {5}}, {0x4000, {5}}, {0x4000, {5}}}},
      {"find",
       {{0, {0x2000, 0x4000, 6}},
        {0, {0x2000, 0x4000, 0xffffffff00000005, 0x100}},
        {0, {0x2000, 0x4000, 5, 0x100, 0x41000}}},
       "find-short -1001 addr=2000 size=4000 flags=6 offset=beef ds=fffffffffffff800\n"
       "find-no-ds 0 addr=2000 size=4000 flags=5 offset=100 ds=fffffffffffff800\n"
       "find 0 addr=2000 size=4000 flags=5 offset=100 ds=41000\n",
       {{0x4005, {2, 0x3000, 0x10}}, {0x4005, {2, 0x2000, 0x4000}}, {0x4005, {2, 0x2000, 0x4000}}}},
      {"regions",
       {{3, {0x1000, 0x1fff, 0x3000, 0x3fff, 0x8000, 0x8fff}}, {3, {1, 2, 3, 4, 5}}, {0}},
       "regions 3 n=3 at-mr0=1 1000-1fff 3000-3fff 8000-8fff\nregions-short -1001 n=0\nareas-none 0 n=0\n",
       {{0x4005, {5, 0x1000}}, {0x4005, {5, 0x1000}}, {0x4005, {6, 0x2000}}}},

      // ------------------------------------------------------------ in/out and optional parameters
      {"in_out",
       {{0, {0x30000}}, {0}, {0, {0x3000, 0xd0000000}}},
       "reserve 0 30000\nreserve-short -1001 30000\ndma-map 0 size=3000 addr=d0000000\n",
       {{0x4005, {3, 0x10000, 0x8000, op32(0x20000, 14)}},
        {0x4005, {3, 0x30000, 0x8000, op32(0x20000, 14)}},
        {0x4008, {0, 0x1000, 0x2000, 3, 1}, {{8, Log_sel | 0x37}}}}},
      {"opt_request",
       {{0, {0x100000}}, {0, {0x200000}}, {0}},
       "attach 0 100000\nattach-bare 0 200000\nassociate 0\nassociate-task 0\n",
       {{0x4005, {0, 0, 0x4000, 0x20006, 0, 12, Log_sel}, {{8, Log_sel | 0x37}}},
        {0x4005, {0, 0, 0x4000, 0x20000, 0, 12}},
        {0x4008, {2, 5}},
        {0x4008, {2, 6}, {{8, Task_sel | 0x37}}}}},
      {"query",
       {{0x20, {0x77, 3, bytes_word("bar")}, {Obj}},
        {0, {}, {Obj}},
        {0, {}, {Obj}},
        {0x20, {0, 100, 0x41}, {Obj}},
        {0},
        {0, {}, {local_id(0xabc000)}},
        {0, std::vector<Word>(62, 0), {}, 1}},
       "query 32 flags=77 rest=bar in-mr2=1 item=38:40007 br=0,4000e,0,-,-\n"
       "query-in-place 0 flags=1 rest=3\nquery-moved 0\nquery-rest-too-long -1001\nquery-no-item -1001\n"
       "query-local-id 0 yes abc000\nquery-item-past-registers -1001\n",
       {{0x4001, packed({0, 7}, "foo/bar")},
        {0x4001, {0, 3, bytes_word("bar")}},  // sent from where the reply left it
        {0x4001, packed({0, 5}, "qrstu")},
        {0x4001, packed({0, 1}, "x")},
        {0x4001, packed({0, 1}, "x")},
        {0x4001, packed({0, 1}, "x")},
        {0x4001, packed({0, 1}, "x")}}},

      // ------------------------------------------------------------ capabilities
      {"out_cap",
       {{0, {}, {Obj}}, {5, {}, {Obj}}, {0, {}, {Obj}}},
       "get_buffer 0 same=1 br=0,4000a,0,-,-\ncreate_buffer 5 same=1 br=0,4100a,0,-,-\nget_static_buffer 0\n",
       {{0x4006, {0}}, {0x4003, {2, 0x1000}}, {0x4003, {op32(1, 2)}}}},
      {"required_cap",
       {{0}},
       "copy_in-invalid -1003\ndma-map-invalid -1003\nrun_thread-invalid fffffffffc150000\n"
       "sigaltstack-invalid -1003\ncopy_in 0\ncopy_in-value-bits 0\n",
       {{0x4000, {3, 0x10, 0x20, 0x30}, {{8, Log_sel | 0x37}}},
        {0x4000, {3, 0x10, 0x20, 0x30}, {{0xf8, Log_sel | 0x35}}}}},

      // ------------------------------------------------------------ results
      {"errors",
       {ipc_error(3), ipc_error(17), ipc_error(2), {-34}, {-2, {5, 6}}, {-5}},
       "clear-ipc-error -2003\ninfo-ipc-error -2017 1111 2222\nsigaltstack-ipc-error -2002\n"
       "clear-refused -34\ninfo-refused -2 1111 2222\nregions-refused -5 n=0\n",
       {{0x4000, {1, 0, 0x1000}},
        {0x4000, {2}},
        {0x400a, {3, 0, 0, 0}, {{8, Thread_sel | 0x34}}},
        {0x4000, {1, 0, 0x1000}},
        {0x4000, {2}},
        {0x4005, {5, 0}}}},
      {"run_thread",
       {{2, {7}}, {-22, {1, 2}}, ipc_error(4), {0, {}, {}, 32}},
       "run 20001\nrun-refused ffffffffffea0000\nrun-ipc-error 8000\nrun-32-items fffffffffc170000\n",
       std::vector<Request>(4, {-14, {1, 5, 1000, 0xff000000, 1}, {{8, Thread_sel | 0x37}}})},
      {"sigaltstack",
       {{0, {0x500000, 1, 0x2000}}, {0, {0x500000, 1}}, {-22}},
       "sigaltstack 0 old=500000,1,2000\nsigaltstack-short -1001 old=1,2,3\nsigaltstack-refused -22 old=1,2,3\n",
       std::vector<Request>(3, {0x400a, {3, 0x700000, 0, 0x4000}, {{8, Thread_sel | 0x34}}})},

      // ------------------------------------------------------------ every other operation once
      {"layouts",
       {{0, zeros, {mapped}}},
       "ds-map 0 order=16 br=0,9,60000410,1000,0\nds-map-own 0 br=0,8,70000310,0,-\nds-clear 0\nds-allocate 0\n"
       "rm-detach 0 0 0 0\nrm-free_area 0\nparent-signal 0\n"
       "ev-num_streams 0\nev-stream_info 0\nev-stream_info_for_id 0\nev-stream_state_for_id 0\n"
       "goos-info 0\ngoos-create_view 0\ngoos-delete_buffer 0\ngoos-delete_view 0\ngoos-view_info 0\n"
       "goos-view_set_info 0\ngoos-view_stack 0\ngoos-view_refresh 0\ngoos-refresh 0\n"
       "inhibitor-release 0\ndma-unmap 0\ndma-disassociate 0\ndebug 0\ndebug-fn 0\n"
       "itas-register 0\nitas-unregister 0\nitas-sigaction 0\nitas-sigprocmask 0\nitas-sigpending 0\n"
       "itas-setitimer 0\nitas-getitimer 0\n",
       {{0x4000, {0, 0x3000, 0x1000, 6}},
        {0x4000, {0, 0, 0, 4}},
        {0x4000, {1, 0x2000, 0x3000}},
        {0x4000, {4, 0x4000, 0x5000}},
        {0x4005, {1, 0x7000, 1, 2}},
        {0x4005, {4, 0x9000}},
        {0x4002, {0, 0, Word(-3)}},
        {0x4006, {1}},
        {0x4006, {op32(2, 3)}},
        {0x4006, {3, 0x77}},
        {0x4006, {5, 0x78}},
        {0x4003, {0}},
        {0x4003, {3}},
        {0x4003, {op32(4, 4)}},
        {0x4003, {op32(5, 5)}},
        {0x4003, {op32(6, 6)}},
        {0x4003, {op32(7, 7), 0x12, Word(-1), 2, 640, 480, 0x100, 2560, 0, op32(4, 9)}},
        {0x4003, {op32(8, 8), op32(0xffffffff, 1)}},
        {0x4003, {op32(9, 9), op32(1, 2), op32(3, 4)}},
        {0x4003, {op32(10, 5), op32(6, 7), 8}},
        {0x4007, {1, 0x11}},
        {0x4008, {1, 0xd0000000, 0x2000, 3, 2}},
        {0x4008, {3}},
        {-32768, {0}},
        {-32768, {0x1234}},
        {0x400a, {0, 0xb1000400}, {{8, Thread_sel | 0x34}, {8, Thread_sel | 0x37}}},
        {0x400a, {1}, {{8, Thread_sel | 0x34}}},
        {0x400a, {op32(2, 10), 0x400000, 0x10000000, 0, 5}},
        {0x400a, {op32(4, 0xffffffff), 6}, {{8, Thread_sel | 0x34}}},
        {0x400a, {5}, {{8, Thread_sel | 0x34}}},
        {0x400a, {6, 1, 2, 3, 4}},
        {0x400a, {op32(7, 1)}}}},
  };
}

class RpcStubs : public ::testing::TestWithParam<Rpc_case> {};

// Runs the guest once per case against a server that follows the script, then checks three things
// in turn: how the run ended, the exact console text, and the requests found in the trace.
TEST_P(RpcStubs, SendTheLayoutAndDecodeTheReply) {
  Rpc_case const& c = GetParam();
  Simulator sim(Vqtest::guest("tests/rpc_cases", {c.name}));
  // The reply items need an owning pointer to the console object, which the handler hands out for
  // each item of kind Object.
  Kobject_ptr log = sim.console().shared_from_this();
  // Counts the requests across handler calls. The handler captures it by reference, so it has to
  // live until the run is over.
  std::size_t next = 0;
  // The requests carry the label of their own protocol, such as 0x4001 or -32768, and not the
  // 0x4321 given here. They still reach this handler, and the trace check below judges the label.
  sim.add_fake_server("svc", 0x4321, [&](Invocation& inv) -> Invoke_result {
    // Once the script is used up, the index stays at the last reply. A case needs at least one
    // reply, because size() - 1 would wrap round for an empty list.
    Reply const& r = c.replies[std::min(next++, c.replies.size() - 1)];
    // The IPC itself fails here, so the guest gets no label to decode. Error 3 shows up on its
    // console as -2003, in contrast to a refusal such as label -34, which it prints unchanged.
    if (r.ipc_error)
      return Invoke_result::ipc_error(r.ipc_error);
    for (std::size_t i = 0; i < r.words.size(); ++i)
      inv.reply.set_word(unsigned(i), r.words[i]);
    // Both raw words and the local id are filled in for every kind, and the kind decides which of
    // them counts.
    for (Item const& i : r.items) {
      Msg_item& it = inv.reply.add_item();
      it.kind = i.kind;
      if (i.kind == Msg_item::Kind::Object) {
        it.object = log;
        it.rights = VQ_FPAGE_RWX;
      }
      it.local_id = i.w1;
      it.raw[0] = i.w0;
      it.raw[1] = i.w1;
    }
    // Lets the tag disagree with the items really added. The second map_info reply has two words
    // and no item but claims 32, which the stub must reject with -1001.
    inv.reply.tag_items_override = r.items_override;
    return Kobject::answer(inv, r.label);
  });
  Result res = sim.run();
  // Checked first and fatally: after a fault or a deadlock the console and the trace would be cut
  // short, and their differences would hide the real cause.
  ASSERT_EQ(res.end.kind, Run_end::Kind::Exit) << res.end.report << res.console;
  EXPECT_EQ(res.exit_status, 0);
  EXPECT_EQ(res.console, c.console);

  std::vector<std::string> want, got;
  for (Request const& r : c.requests)
    want.push_back(show(r.label, r.words, r.items));
  // The trace also holds IPC to other objects, such as the console, so only records addressed to
  // the fake server are kept.
  for (Trace_record const& t : res.trace) {
    if (t.dest_kind != "fake")
      continue;
    // The rendered text leaves out the operation and the timeout, so they are checked here for
    // each request.
    EXPECT_EQ(t.op, "call");
    EXPECT_EQ(t.timeout, 0u);
    std::vector<std::pair<Word, Word>> items;
    for (auto const& i : t.items)
      items.emplace_back(i.w0, i.w1);
    got.push_back(show(t.label, t.words, items));
  }
  // Comparing the whole lists also catches a request too many, one too few or a changed order,
  // which checking entries one by one could miss.
  EXPECT_EQ(got, want);
}

// The case name becomes the last part of the test name, so a single case can be picked with a
// filter ending in, for example, /map_info.
INSTANTIATE_TEST_SUITE_P(Rpc, RpcStubs, ::testing::ValuesIn(cases()),
                         [](auto const& info) { return info.param.name; });

}  // namespace
