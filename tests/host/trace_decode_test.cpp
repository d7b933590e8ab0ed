// The decoded IPC trace of real guest programs: every protocol the platform's objects speak
// shows its operations by name, with the arguments where the server reads them and the
// results where it writes them.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "servers/region_manager.hpp"
#include "sim_fixture.hpp"

namespace {

// Runs guest programs in the simulator with IPC tracing on and checks the lines and records that
// come out. The table-driven part sends each Decoded_case through decoded_trace, which collects
// lines from the trace sink, and then searches them with regular expressions. Separate tests cover
// the raw form, the kind filter and the naming of unusual operation bits. The last part starts no
// guest: it fills a Trace_record by hand with malformed messages and checks the text
// format_decoded makes of them. Each test builds its own options, lines and records, so no state
// passes between tests.
struct Decoded_case {
  char const* what;
  char const* program;
  std::vector<std::string> args;
  char const* input;                  // console input fed from the start
  std::vector<char const*> expected;  // each matches (a search) at least one trace line
};

// Runs one case and returns its trace lines in the order the sink received them. The run's result
// goes out through r, so the caller can also judge how the run ended. The fields what and expected
// are not read here, so a caller that has no patterns can use this function too.
std::vector<std::string> decoded_trace(Decoded_case const& c, Vqsim::Result& r) {
  std::vector<std::string> lines;
  Vqsim::Options o = Vqtest::guest(c.program, c.args);
  o.trace_ipc = true;
  // The sink holds a reference to the local vector. lines is declared before the options and the
  // simulator, so it is destroyed after both and the reference stays valid while they live.
  o.trace_sink = [&](std::string const& l) { lines.push_back(l); };
  Vqsim::Simulator sim(o);
  // An empty string means that no console input is fed. The test reads the first character, so
  // input must point to a string and must not be null.
  if (*c.input)
    sim.feed_input(c.input);
  r = sim.run();
  return lines;
}

// Adds nothing to the fixture; it ties the parameter type to a suite name that the instantiation
// below refers to.
class TraceDecoded : public ::testing::TestWithParam<Decoded_case> {};

// Runs once per table entry. The patterns may match in any order and one line may satisfy several
// of them, so a case pins down which lines exist, not their sequence or number.
TEST_P(TraceDecoded, ShowsTheOperationsOfTheProtocol) {
  Decoded_case const& c = GetParam();
  Vqsim::Result r;
  std::vector<std::string> lines = decoded_trace(c, r);
  // A run stopped by the time limit may have a trace that breaks off early, which would make
  // missing lines hard to explain. Other kinds of ending are accepted here.
  EXPECT_NE(r.end.kind, Vqsim::Run_end::Kind::Time_limit) << r.end.report;
  // The whole trace is joined once so that a failed pattern can print it; the matching itself
  // works line by line.
  std::string all;
  for (auto const& l : lines)
    all += l + "\n";
  for (char const* e : c.expected) {
    // The pattern is searched for, not matched against the full line, so the time and thread in
    // front need no mention. A pattern that ends in $ also demands that nothing follows the
    // decoded result. A malformed pattern throws std::regex_error and fails the test.
    std::regex re(e);
    bool found = false;
    // Once found is true the short circuit skips the remaining regex searches, though the loop
    // still walks the lines.
    for (auto const& l : lines)
      found = found || std::regex_search(l, re);
    EXPECT_TRUE(found) << "no line matches " << e << "\n" << all;
  }
  // Every line still starts with the time, the thread, the operation and the destination.
  std::regex head(R"(^\[ *[0-9]+\.[0-9]{6}\] T[0-9]+ (send|call|recv|wait|sleep|reply|reply_wait|page_fault|exception|ipc) (0x[0-9a-f]+|0) )");
  // This covers lines that no pattern of the case mentions. For example "[    0.000125] T1 call
  // 0x3000 " fits the head; the destination is either hexadecimal with its 0x or a bare 0, as in
  // the page_fault lines.
  for (auto const& l : lines)
    EXPECT_TRUE(std::regex_search(l, head)) << l;
}

// Neighbouring raw strings without a comma between them are joined into one pattern, so a dropped
// comma turns two expectations into one that matches nothing sensible. The lambda at the end makes
// what the test name, so it must be unique and hold just letters, digits and underscores. The
// console case shows how the numbers relate: of the six bytes "typed\n", a read of at most 3
// returns "typ", and the next, of at most 16, returns the other three and is marked all.
INSTANTIATE_TEST_SUITE_P(
    Trace, TraceDecoded,
    ::testing::Values(
        Decoded_case{"namespace_dataspace_rm_task",
                     "tests/libc/hello_libc",
                     {},
                     "",
                     {R"( ns\.query\("libc\.so"\) -> 0 \{cap=0x[0-9a-f]+\}$)",
                      R"( ds\.info\(\) -> 0 \{size=0xd[0-9a-f]+, flags=r-x\}$)",
                      R"( ds\.allocate\(offset=0x[0-9a-f]+, size=0x[0-9a-f]+\) -> 0$)",
                      R"( ds\.copy_in\(dst_offset=0x[0-9a-f]+, src=0x[0-9a-f]+, src_offset=0, size=0x[0-9a-f]+\) -> 0$)",
                      R"( rm\.attach\(start=0x1000, size=0x1000, flags=0x20206 \(rw-\|search\), offset=0x[0-9a-f]+, )"
                      R"(align=12, ds=0x[0-9a-f]+\) -> 0 \{start=0x[0-9a-f]+\}$)",
                      R"( rm\.reserve_area\(start=0, size=0x[0-9a-f]+, flags=0x20000 \(---\|search\), align=12\) )"
                      R"(-> 0 \{start=0x[0-9a-f]+\}$)",
                      R"( rm\.reserve_area\(.*\) -> -99 \(Address not available\)$)",
                      R"( rm\.detach\(addr=0x[0-9a-f]+, size=0x[0-9a-f]+, flags=0\) -> 0 \{gone, start=0x[0-9a-f]+, )"
                      R"(size=0x[0-9a-f]+, ds=0x[0-9a-f]+\}$)",
                      R"( rm\.get_areas\(from=0x1000\) -> 1 \{\[0x[0-9a-f]+-0x[0-9a-f]+\]\}$)",
                      R"( task\.unmap\(mask=0x80000000, mem:0x[0-9a-f]+/1[2-9]:rwx\) -> 0$)",
                      R"( task\.cap_equal\(a=(0|0x[0-9a-f]+), b=0x[0-9a-f]+\) -> 0$)",
                      R"( dataspace meta\.interface\(index=0\) -> 0 \{protocol=dataspace, name="Orvel::Dataspace"\}$)",
                      R"( factory\.create\(dataspace, size=0x10000000, flags=0, align=0\) -> 0 \{cap=0x[0-9a-f]+\}$)",
                      R"( log\.get_attr\(\) -> 0 \{iflag=0x500, oflag=0x5, lflag=0x8a3b\}$)",
                      R"( send 0xb000 log\.write\("hello from libc\\n"\) -> sent$)",
                      R"( parent\.signal\(sig=0, value=3\) -> ended the run$)"}},
        // A path through directories resolves one component per query.
        Decoded_case{"namespace_partial", "tests/libc/file_path", {}, "",
                     {R"( ns\.query\("tests/libc/file_data\.txt"\) -> 32 \{partial, rest="libc/file_data\.txt", )"
                      R"(cap=0x[0-9a-f]+\}$)",
                      R"( ns\.query\("file_data\.txt"\) -> 0 \{cap=0x[0-9a-f]+\}$)"}},
        Decoded_case{"region_manager_lookups",
                     "tests/mmap_cases",
                     {"anon"},
                     "",
                     {R"( rm\.find\(addr=0x[0-9a-f]+, size=0x1\) -> -2 \(No such object found\)$)",
                      R"( rm\.find\(addr=0x[0-9a-f]+, size=0x1\) -> 0 \{start=0x[0-9a-f]+, size=0x[0-9a-f]+, )"
                      R"(flags=0x[0-9a-f]+ \([-rwx]{3}.*\), offset=(0|0x[0-9a-f]+), ds=0x[0-9a-f]+\}$)"}},
        Decoded_case{"dataspace_map", "tests/service_cases", {"item_mem"}, "",
                     {R"( ds\.map\(offset=0, hot_spot=0, flags=rw-\) -> 0 \{mem=mem:0x[0-9a-f]+/1[2-9]:rw-\}$)"}},
        Decoded_case{"console", "tests/service_cases", {"console_read", "3", "16"}, "typed\n",
                     {R"( log\.read\(max=3\) -> 0 \{"typ"\}$)", R"( log\.read\(max=16\) -> 0 \{"ed\\n", all\}$)"}},
        Decoded_case{"console_attributes", "tests/service_cases", {"console_attr"}, "",
                     {R"( log\.set_attr\(iflag=0x[0-9a-f]+, oflag=0x1, lflag=0x8a31\) -> 0$)",
                      R"( log\.set_attr\(iflag=0, oflag=0\) -> -22 \(Invalid argument\)$)",
                      R"( log\.get_attr\(\) -> 0 \{iflag=0x104, oflag=0x1, lflag=0x8a31\}$)"}},
        Decoded_case{"signal_masks", "tests/libc/sys_signal", {"masks"}, "",
                     {R"( itas\.sigprocmask\(how=block, thread=0x[0-9a-f]+, set=0x[0-9a-f]+\) -> 0 \{old=0\}$)",
                      R"( itas\.sigpending\(thread=0x[0-9a-f]+\) -> 0 \{pending=0\}$)"}},
        Decoded_case{"signal_actions", "tests/libc/sys_signal", {"actions"}, "",
                     {R"( itas\.sigaction\(sig=[0-9]+, handler=0x[0-9a-f]+, flags=0x[0-9a-f]+, restorer=0x[0-9a-f]+, )"
                      R"(mask=0x[0-9a-f]+\) -> 0 \{handler=0x[0-9a-f]+, flags=0x[0-9a-f]+, restorer=0x[0-9a-f]+, )"
                      R"(mask=0x[0-9a-f]+\}$)"}},
        Decoded_case{"signal_timers", "tests/libc/sys_signal", {"timers"}, "",
                     {R"( itas\.setitimer\(which=virtual, interval_s=1, interval_us=250000, value_s=7, value_us=0\) )"
                      R"(-> 0 \{interval_s=0, interval_us=0, value_s=0, value_us=0\}$)",
                      R"( itas\.getitimer\(which=virtual\) -> 0 \{interval_s=1, interval_us=250000, )"}},
        Decoded_case{"signal_stack", "tests/libc/sys_signal", {"stack"}, "",
                     {R"( itas\.sigaltstack\(thread=0x[0-9a-f]+, sp=0x[0-9a-f]+, flags=0, size=0x4000\) -> 0 )"
                      R"(\{sp=0, flags=0x2, size=0\}$)"}},
        Decoded_case{"threads", "tests/libc/thread_life", {"create_join"}, "",
                     {R"( factory\.create\(thread\) -> 0 \{cap=0x[0-9a-f]+\}$)",
                      R"( itas\.register\(creator=0x[0-9a-f]+, thread=0x[0-9a-f]+, utcb=0xb1[0-9a-f]+\) -> 0$)",
                      R"( itas\.unregister\(thread=0x[0-9a-f]+\) -> )",
                      R"( thread\.ex_regs\(flags=0x1, pc=0x[0-9a-f]+, sp=0x[0-9a-f]+\) -> 0 \{flags=0, pc=0, sp=0\}$)",
                      R"( scheduler\.run_thread\(thread=0x[0-9a-f]+, prio=[0-9]+, quantum=0, cpus=0x[0-9a-f]+\) -> 0$)",
                      R"( debugger\.set_name\(thread=0x[0-9a-f]+, "[^"]+"\) -> 0$)",
                      R"( rm\.free_area\(addr=0x[0-9a-f]+\) -> 0$)"}},
        Decoded_case{"kernel_objects", "tests/kernel_cases", {"objects"}, "",
                     {R"( factory\.create\(irq\) -> 0 \{cap=0x[0-9a-f]+\}$)",
                      R"( factory\.create\(semaphore\) -> 0 \{cap=0x[0-9a-f]+\}$)",
                      R"( send 0x[0-9a-f]+ irq\.trigger\(\) to=\(send 0, receive 0\) -> sent$)",
                      R"( irq\.wait\(\) -> 0$)", R"( irq\.bind\(sem=0x[0-9a-f]+\) -> 0$)",
                      R"( semaphore\.down\(\) to=\(receive 0\) -> 0$)", R"( debugger\.print\(".*"\) -> 0$)",
                      R"( thread\.control\(flags=0x1210000, pager=0x3000, exc_handler=0x3000, utcb=0xb1[0-9a-f]+, )"
                      R"(task=0x1000\) -> 0$)"}},
        Decoded_case{"semaphore_triggers", "tests/kernel_cases", {"semaphore"}, "",
                     {R"( send 0x[0-9a-f]+ semaphore irq\.trigger\(\) to=\(send 0, receive 0\) -> sent$)",
                      R"( semaphore\.down\(\) to=\(receive at br4\) -> error=3 \(Receive timeout\) after=2000us$)"}},
        Decoded_case{"sleeps", "tests/kernel_cases", {"timeouts"}, "",
                     {R"( sleep 0xfffffffffffff800 - to=\(receive 1000us\) -> error=3 \(Receive timeout\) after=1000us$)",
                      R"( sleep 0xfffffffffffff800 - to=\(receive 0\) -> error=3 \(Receive timeout\)$)",
                      R"( sleep 0xfffffffffffff800 - to=\(receive 999424us\) -> error=3 \(Receive timeout\) )"
                      R"(after=999424us$)"}},
        Decoded_case{"task_and_debugger", "tests/kernel_cases", {"task_ops"}, "",
                     {R"( task\.add_ku_mem\(mem:0xb1800000/12:rw-\) -> 0$)",
                      R"( task\.add_ku_mem\(mem:0xb1800000/12:rw-\) -> -22 \(Invalid argument\)$)",
                      R"( task\.cap_equal\(a=0xb000, b=0x5000\) -> 1$)"}},
        Decoded_case{"debugger_enter", "tests/kernel_cases", {"debugger"}, "", {R"( debugger\.enter\(\) -> 0$)"}},
        Decoded_case{"meta", "tests/kernel_cases", {"meta"}, "",
                     {R"( call 0x2000 parent meta\.interface\(index=0\) -> 0 \{protocol=parent, name="Orvel::Parent"\}$)",
                      R"( call 0x4000 mem_alloc meta\.interface\(index=0\) -> 0 \{protocol=factory, )"
                      R"(name="Orvel::Mem_alloc"\}$)",
                      R"( rm meta\.supports\(namespace\) -> 0$)"}},
        // The kernel's page-fault and exception messages to a guest pager, as the pager
        // receives them and as the faulting thread's calls.
        Decoded_case{"pager_and_exception_handler", "tests/strict_cases", {"pager"}, "",
                     {R"( wait 0xfffffffffffff800 - -> received page_fault\(addr=0x700000000, access=read, pc=0x[0-9a-f]+\)$)",
                      R"( page_fault 0 page_fault\(addr=0x700010008, access=write, pc=0x[0-9a-f]+\) -> 0 )"
                      R"(\{mem=mem:0x[0-9a-f]+/12:rw-\}$)",
                      R"( exception 0 exception\(kind=breakpoint, pc=0x[0-9a-f]+, sp=0x[0-9a-f]+, insn=0xd4200060\) )"
                      R"(-> 0 \{pc=0x[0-9a-f]+, sp=0xffffffffffffffff\}$)"}}),
    [](auto const& info) { return std::string(info.param.what); });

// A protocol or operation the trace does not know keeps its raw words, and so does a raw trace.
TEST(Trace, UnknownOperationsAndTheRawFormKeepTheWords) {
  // The first half uses the decoded form and looks for a line that fell back to raw words; the
  // second half asks for the raw form outright.
  Vqsim::Result r;
  // Only the program, its arguments and the input count in this case, since decoded_trace ignores
  // the name and the pattern list.
  std::vector<std::string> lines =
      decoded_trace(Decoded_case{"", "tests/kernel_cases", {"objects"}, "", {}}, r);
  // trace_raw is not set for this run, so a raw line here can come from the decoder's fallback
  // alone. The word ffffffffffffff9d is the 64-bit pattern of -99, printed as it was sent, next to
  // the reply's label of -38.
  bool unknown = false;
  for (auto const& l : lines)
    unknown = unknown || l.find(" factory label=-15 flags=0 w=[ffffffffffffff9d] i=[] -> reply label=-38 ") !=
                             std::string::npos;
  EXPECT_TRUE(unknown) << "the factory asked for an unknown protocol keeps its raw line";

  Vqsim::Options o = Vqtest::guest("hello");
  o.trace_ipc = true;
  // The raw form is chosen in addition to trace_ipc, which stays on.
  o.trace_raw = true;
  std::vector<std::string> raw;
  o.trace_sink = [&](std::string const& l) { raw.push_back(l); };
  Vqtest::run(o);
  // An assertion that ends the test is needed here, because raw[0] is read next.
  ASSERT_EQ(raw.size(), 2u);
  // Raw words are printed in hexadecimal without a prefix, so 24 is 36 in decimal. The search text
  // stops after the second word and leaves the message's data unchecked.
  EXPECT_NE(raw[0].find(" log label=-13 flags=0x2000 w=[0 24 "), std::string::npos) << raw[0];
}

// The kind filter limits the lines and the records kept alike.
TEST(Trace, KindFilterAppliesToLinesAndRecords) {
  Vqsim::Options o = Vqtest::guest("tests/libc/hello_libc");
  o.trace_ipc = true;
  // One kind is listed, so lines and records for other destinations must be missing from both
  // outputs.
  o.trace_kinds = {"log"};
  std::vector<std::string> lines;
  o.trace_sink = [&](std::string const& l) { lines.push_back(l); };
  Vqsim::Result r = Vqtest::run(o);
  // With no lines at all the loop below would pass without checking anything.
  ASSERT_FALSE(lines.empty());
  for (auto const& l : lines)
    EXPECT_NE(l.find(" log"), std::string::npos) << l;
  // Each printed line must have its record in the result. Equal sizes show that the filter did not
  // drop from one side what it kept on the other.
  ASSERT_EQ(r.trace.size(), lines.size());
  // This is stricter than the check on the text: " log" could also begin a longer word in a line,
  // while dest_kind must equal "log" exactly.
  for (auto const& t : r.trace)
    EXPECT_EQ(t.dest_kind, "log");
}

}  // namespace

namespace {

// Operation bits outside the named combinations are named by what the kernel does with them.
TEST(Trace, OperationsAreNamedByWhatTheKernelDoes) {
  // The guest prints a name and a number for each of its four steps. Those console lines stand in
  // the same order as the records examined below, so the two can be read side by side.
  auto r = Vqtest::run_guest("tests/kernel_cases", {"op_bits"});
  ASSERT_EQ(r.exit_status, 0) << r.end.report;
  EXPECT_EQ(r.console, "none 0\nopen-wait-alone 0\nreply-bit -2004\nsend-open-wait 0\n");
  std::vector<Vqsim::Trace_record> steps;
  // Filtering by destination alone would be wrong, because the fourth step is itself a write to
  // the log. It has no flags and stays in, while log records with flags are left out.
  for (auto const& t : r.trace)
    if (!(t.dest_kind == "log" && t.flags))  // leave out the checkpoints (scheduled sends)
      steps.push_back(t);
  // Indices 0 to 3 are read below. Further records after them are allowed.
  ASSERT_GE(steps.size(), 4u);
  using R = Vqsim::Trace_record::Result;
  EXPECT_EQ(steps[0].op, "ipc");
  EXPECT_EQ(steps[0].result, R::Done);
  // "-> done" has 7 characters, so this compares the very end of the line and shows that nothing
  // follows it.
  EXPECT_EQ(steps[0].format().substr(steps[0].format().size() - 7), "-> done") << steps[0].format();
  EXPECT_EQ(steps[1].op, "ipc");
  EXPECT_EQ(steps[2].op, "reply");
  EXPECT_EQ(steps[2].result, R::Error);
  // The same failure shows on the guest's side as the console line "reply-bit -2004".
  EXPECT_EQ(steps[2].error, 4u);
  EXPECT_EQ(steps[3].op, "send");
  EXPECT_EQ(steps[3].result, R::Sent);
  // The text is compared from " log." to the end of the line, so anything after "sent" fails. A
  // write of no bytes still shows its empty quotes. If " log." were absent, substr would throw
  // std::out_of_range and the test would fail that way.
  EXPECT_EQ(steps[3].format_decoded().substr(steps[3].format_decoded().find(" log.")), " log.write(\"\") -> sent");
}

}  // namespace

namespace {

// Words a guest (or a server) sends may say anything: counts past the message, labels that
// count more ranges than there are words, strings without an end. The line says what is
// there and nothing more.
struct Hostile_case {
  char const* what;
  // Selects the protocol by which the decoder reads the words; it also appears as a number in a
  // raw line.
  long label;
  // The first word is the operation code and the arguments follow. For a string argument that is a
  // byte count and then the bytes, packed eight to a word.
  std::vector<std::uint64_t> words;
  // Becomes the number after the arrow, with an error text when it is a known negative code, as in
  // "-22 (Invalid argument)".
  long reply_label;
  std::vector<std::uint64_t> reply_words;
  char const* expected;  // found in the decoded line
};

class TraceHostile : public ::testing::TestWithParam<Hostile_case> {};

// The record is filled directly instead of coming from a run, so each word and count can be set to
// values that a well-behaved guest would not send.
TEST_P(TraceHostile, DecodesOnlyWhatTheMessageHolds) {
  Hostile_case const& c = GetParam();
  Vqsim::Trace_record r;
  r.op = "call";
  r.dest = 0x3000;
  // The destination stays "rm" in every case, even where the label belongs to the namespace or the
  // log. The expected "ns.query" and "log.write" therefore show that the decoder goes by the
  // label; the raw fallback is what prints dest_kind.
  r.dest_kind = "rm";
  r.label = c.label;
  r.words = c.words;
  // The result must be Reply for the reply label and reply words to take part in the line.
  r.result = Vqsim::Trace_record::Result::Reply;
  r.reply_label = c.reply_label;
  r.reply_words = c.reply_words;
  std::string line = r.format_decoded();
  EXPECT_NE(line.find(c.expected), std::string::npos) << line;
  // Catches output that grows with a claimed count. A list of 1000000 ranges, or a string padded
  // to its stated length, would go far past this bound.
  EXPECT_LT(line.size(), 2000u) << line;
}

// The counts can be traced by hand. 0xffffffffffff is 281474976710655, but a single data word
// follows, hence "8 sent". A reply of 1000000 ranges carries two words, which make one range. The
// long text is complete, 25 words of 8 bytes for its 200, and is still cut for length. The word
// 0x7f0a1b00 is read from its lowest byte up, giving 00, 1b, 0a, 7f, and 77 shows as 4d in the raw
// line.
INSTANTIATE_TEST_SUITE_P(
    Trace, TraceHostile,
    ::testing::Values(
        Hostile_case{"string_count_past_the_end", VQ_PROTO_NAMESPACE, {0, 0xffffffffffff, 0x41414141}, 0, {},
                     "ns.query(<281474976710655 bytes, 8 sent>)"},
        Hostile_case{"string_without_count", VQ_PROTO_NAMESPACE, {0}, -22, {}, "ns.query() -> -22 (Invalid argument)"},
        Hostile_case{"ranges_past_the_end", VQ_PROTO_RM, {Vqsim::rm_op_get_regions, 0}, 1000000, {0x1000, 0x1fff},
                     "rm.get_regions(from=0) -> 1000000 {[0x1000-0x1fff]}"},
        Hostile_case{"attach_cut_short", VQ_PROTO_RM, {Vqsim::rm_op_attach, 0x1000}, 0, {},
                     "rm.attach(start=0x1000) -> 0"},
        Hostile_case{"long_text_is_cut", VQ_PROTO_LOG,
                     {0, 200, 0x4242424242424242, 0x4242424242424242, 0x4242424242424242, 0x4242424242424242,
                      0x4242424242424242, 0x4242424242424242, 0x4242424242424242, 0x4242424242424242,
                      0x4242424242424242, 0x4242424242424242, 0x4242424242424242, 0x4242424242424242,
                      0x4242424242424242, 0x4242424242424242, 0x4242424242424242, 0x4242424242424242,
                      0x4242424242424242, 0x4242424242424242, 0x4242424242424242, 0x4242424242424242,
                      0x4242424242424242, 0x4242424242424242, 0x4242424242424242, 0x4242424242424242,
                      0x4242424242424242},
                     0, {}, "BBBB\"...)"},
        Hostile_case{"control_bytes_escaped", VQ_PROTO_LOG, {0, 4, 0x7f0a1b00}, 0, {}, R"(log.write("\x00\x1b\n\x7f"))"},
        Hostile_case{"unknown_operation_stays_raw", VQ_PROTO_RM, {77}, -38, {}, " rm label=16389 flags=0 w=[4d] "}),
    [](auto const& info) { return std::string(info.param.what); });

}  // namespace
