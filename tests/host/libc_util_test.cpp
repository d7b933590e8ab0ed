// The utility library as C programs get it from libc.so: the option parser with its usage
// list, parse_cmdline_extra and the argument splitter (rom/tests/libc/util_cmdline), and the
// list allocator with its damage reports and kernel-debugger entries
// (rom/tests/libc/util_list_alloc). The case is argv[1].
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "guest_steps.hpp"
#include "sim_fixture.hpp"

namespace {

// Every guest start in these tests goes through here. The caller gives the program's bare name and
// the result brings back the console text, the exit status and the trace that the tests then
// compare. The prefix has no leading "rom/", but the guest's messages do show it, as `prog` does
// below, so the two paths must be changed together when the guest programs move.
Vqsim::Result run(std::string const& program, std::vector<std::string> args) {
  return Vqtest::run_guest("tests/libc/" + program, std::move(args));
}

// One run of the command-line guest. The name is the suffix of the test's name, so it has to be
// unique within its instantiation and made of letters, digits and underscores, as googletest
// demands.
struct Case {
  char const* name;
  // The first string picks the option set or the routine the guest exercises ("all", "extra",
  // "split" and so on); what follows is the input for it.
  std::vector<std::string> args;
  // The whole console text, compared for equality: the order of the lines, the error messages
  // before the usage list and the final newline all count.
  std::string console;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Case. Without it a failure or a test listing would show the raw bytes of the object, pointers
// included, instead of the case's name.
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }
// Shared by the three instantiations below. Their prefixes keep the full names apart, as in
// Parse/LibcCmdline.PrintsAndStoresExactly/unknown_short, so a name may come back under another
// prefix but not twice under the same one.
std::string case_name(testing::TestParamInfo<Case> const& i) { return i.param.name; }

// ---------------------------------------------------------------- option parser

std::string const prog = "rom/tests/libc/util_cmdline";

// The list printed for an empty option set, which is also the head of the longer one. The program
// name is a parameter because the "extra" runs show "extra" there, where the others show the path
// in `prog`.
std::string help_only(std::string const& argv0) {
  return "Usage: " + argv0 + " <options>. Option list:\n" +
         " [ -h | --help ]          - this help\n";
}

// The usage list of the "all" option set: every dash before a comment is the 27th character
// of its line, kinds 0 and 2 show their defaults, the caller's h and help come last.
std::string all_usage(std::string const& argv0) {
  // The built-in help entry comes before the caller's entries, which is why --help finds it first.
  // The padding follows from the column rule: " [ -n | --number num ]" has 22 characters, so four
  // blanks put its dash at 27. An entry without a comment stops after its bracket or its default.
  // Numeric defaults are in hexadecimal here except for 0, while the state line is in decimal:
  // 0x1f in this list is num=31 in `defaults`.
  return help_only(argv0) +
         " [ -n | --number num ]    - a number (0x1f)\n"
         " [ -s | --string string ] - a string (\"dflt\")\n"
         " [ -v | --verbose ]       - more output\n"
         " [ -q ]                   - less output\n"
         " [ --flag ]\n"
         " [ -c | --call ]          - call back\n"
         " [ -a | --arg ]           - call back with the argument\n"
         " [ --limit num ]          - the limit (0x3)\n"
         " [ -k num ] (0)\n"
         " [ -h | --mine ]          - the caller's h\n"
         " [ -x | --help ]          - the caller's help\n";
}

// The guest's state line when no option has changed a value. Help requests and most option errors
// end with it, which shows that the defaults are stored even when the parse gives a negative
// result. Cases that change a value spell the line out in full: -q lowers level from 5 to 4, and
// each -v adds one to verbose.
std::string const defaults = "num=31 count=0 limit=3 flag=0 verbose=0 level=5 h=0 help=0 str=dflt\n";

// The fixture has no set-up or shared state: each case starts its own guest, so the order of the
// cases does not matter.
class LibcCmdline : public testing::TestWithParam<Case> {};

// A parser error is no failure of the guest. It prints the negative result, such as "result -3",
// and still exits with 0, so a nonzero status means that the guest itself went wrong. That is
// checked first and ends the test, with the end report and the console in the message, before a
// comparison of incomplete output could hide the cause.
TEST_P(LibcCmdline, PrintsAndStoresExactly) {
  auto const& c = GetParam();
  auto r = run("util_cmdline", c.args);
  ASSERT_EQ(r.exit_status, 0) << r.end.report << r.console;
  EXPECT_EQ(r.console, c.console);
}

// The results are 0 for a complete parse, -4 after help, -3 after an option error and -1 for a bad
// option kind. In every_kind, -vv counts twice (verbose=2), 077 is read as octal (63), -limit=5
// shows that one dash is enough for a long name, and -3 after -k is taken as its argument, not as
// an option. The "--" ends the options and is dropped, so the -v behind it is left over as rest[1]
// and verbose stays 2.
INSTANTIATE_TEST_SUITE_P(
    Parse, LibcCmdline,
    testing::Values(
        Case{"empty_list_short_help", {"none", "-h"}, help_only(prog) + "result -4 optind 1 argc 2\n"},
        Case{"empty_list_long_help", {"none", "--help"}, help_only(prog) + "result -4 optind 1 argc 2\n"},
        Case{"empty_list_single_dash_help", {"none", "-help"}, help_only(prog) + "result -4 optind 1 argc 2\n"},
        Case{"empty_list_keeps_arguments", {"none", "x", "y"}, "result 0 optind 1 argc 2\n"},
        Case{"usage_list", {"all", "-h"}, all_usage(prog) + "result -4 optind 1\n" + defaults},
        // The built-in entry is found first for --help; the caller's x still reaches its own.
        Case{"callers_help_name_shadowed", {"all", "--help"}, all_usage(prog) + "result -4 optind 1\n" + defaults},
        Case{"callers_short_x", {"all", "-x"},
             "result 0 optind 1\nnum=31 count=0 limit=3 flag=0 verbose=0 level=5 h=0 help=1 str=dflt\n"},
        Case{"callers_long_mine", {"all", "-mine"},
             "result 0 optind 1\nnum=31 count=0 limit=3 flag=0 verbose=0 level=5 h=1 help=0 str=dflt\n"},
        Case{"every_kind",
             {"all", "-n", "0x10", "-s", "hi", "-vv", "-q", "--flag", "-c", "-a", "077", "-limit=5", "-k", "-3",
              "rest1", "--", "-v"},
             "call(42)\ncall_arg(9, \"077\", 63)\nresult 0 optind 1\n"
             "num=16 count=-3 limit=5 flag=7 verbose=2 level=4 h=0 help=0 str=hi\n"
             "rest[0] rest1\nrest[1] -v\n"},
        Case{"abbreviated_long_names_and_permuted_rest", {"all", "--num", "7", "x", "-v", "y"},
             "result 0 optind 1\nnum=7 count=0 limit=3 flag=0 verbose=1 level=5 h=0 help=0 str=dflt\n"
             "rest[0] x\nrest[1] y\n"},
        Case{"unknown_short",
             {"all", "-z"},
             prog + ": unrecognized option `-z'\nUnrecognized option: - ?\n" + all_usage(prog) +
                 "result -3 optind 1\n" + defaults},
        Case{"unknown_long",
             {"all", "--bogus"},
             prog + ": unrecognized option `--bogus'\nUnrecognized option: - ?\n" + all_usage(prog) +
                 "result -3 optind 1\n" + defaults},
        Case{"missing_argument_short",
             {"all", "-n"},
             prog + ": option requires an argument -- n\nUnrecognized option: - n\n" + all_usage(prog) +
                 "result -3 optind 1\n" + defaults},
        // getopt leaves the long option's table index in optopt: shown as ?, not as a byte 1.
        Case{"missing_argument_long",
             {"all", "--number"},
             prog + ": option `--number' requires an argument\nUnrecognized option: - ?\n" + all_usage(prog) +
                 "result -3 optind 1\n" + defaults},
        Case{"opterr_zero_ignores_errors", {"quiet", "-z", "-v", "--bogus", "-n"},
             "result 0 optind 1\nnum=31 count=0 limit=3 flag=0 verbose=1 level=5 h=0 help=0 str=dflt\n"},
        // The defaults before the bad kind are stored, those after it are not.
        Case{"bad_kind", {"badkind", "-n", "1"},
             "result -1 optind 1\nnum=4 count=0 limit=0 flag=0 verbose=0 level=0 h=0 help=0 str=(none)\n"},
        // After an error inside "-v:c" the next parse starts afresh instead of going on with
        // the c left over from the first command line.
        Case{"second_parse_starts_afresh",
             {"reparse"},
             prog + ": invalid option -- :\nUnrecognized option: - :\n" + all_usage(prog) + "result -3 optind 1\n" +
                 "num=31 count=0 limit=3 flag=0 verbose=1 level=5 h=0 help=0 str=dflt\n"
                 "result 0 optind 1\nnum=31 count=0 limit=3 flag=0 verbose=1 level=5 h=0 help=0 str=dflt\n"}),
    case_name);

// The second string is the text to split and the third the delimiter. "-s,,-n,5" becomes -s, an
// empty string, -n and 5, so str is empty and num is 5. In "-a,,-a" the first -a takes the empty
// piece and calls back with the value 0; the second has nothing after it and fails. "-s," fails in
// the same way because the end of the text adds no piece. Messages and usage name "extra" here, so
// the expected text must not use `prog`.
INSTANTIATE_TEST_SUITE_P(
    Extra, LibcCmdline,
    testing::Values(
        // Two delimiters in a row give an empty argument, here the argument of -s ...
        Case{"empty_piece_is_an_argument", {"extra", "-s,,-n,5", ","},
             "result 0 optind 1\nnum=5 count=0 limit=3 flag=0 verbose=0 level=5 h=0 help=0 str=\n"},
        Case{"empty_piece_reaches_call_arg",
             {"extra", "-a,,-a", ","},
             "call_arg(9, \"\", 0)\nextra: option requires an argument -- a\nUnrecognized option: - a\n" +
                 all_usage("extra") + "result -3 optind 1\n" + defaults},
        // ... but a delimiter at the very end adds none.
        Case{"trailing_delimiter_adds_nothing",
             {"extra", "-s,", ","},
             "extra: option requires an argument -- s\nUnrecognized option: - s\n" + all_usage("extra") +
                 "result -3 optind 1\n" + defaults},
        Case{"trailing_delimiter_after_a_word", {"extra", "-s,x,", ","},
             "result 0 optind 1\nnum=31 count=0 limit=3 flag=0 verbose=0 level=5 h=0 help=0 str=x\n"},
        Case{"leading_delimiter", {"extra", ",-n,4", ","},
             "result 0 optind 1\nnum=4 count=0 limit=3 flag=0 verbose=0 level=5 h=0 help=0 str=dflt\n"},
        Case{"other_delimiter", {"extra", "-v -v", " "},
             "result 0 optind 1\nnum=31 count=0 limit=3 flag=0 verbose=2 level=5 h=0 help=0 str=dflt\n"},
        Case{"null_text", {"extra", "-", ","}, "result 0 optind 1\n" + defaults},
        Case{"empty_text", {"extra", "", ","}, "result 0 optind 1\n" + defaults},
        Case{"help_names_argv0", {"extra", "-h", ";"}, all_usage("extra") + "result -4 optind 1\n" + defaults},
        Case{"strings_outlive_the_call", {"extra_keeps"}, "str=kept text\n"}),
    case_name);

// For "split" each further argument is a text of its own and gives one output line, so the six
// texts of the first case give six lines. A pair of quotes with nothing inside is an argument
// (argc 1), blanks alone are none (argc 0), and an unclosed quote runs to the end of the text. The
// limit is 49 arguments with a null behind them: 50 words already warn and end at w48, while 48
// words and " x" fit exactly, with x as the 49th.
INSTANTIATE_TEST_SUITE_P(
    Split, LibcCmdline,
    testing::Values(
        Case{"blanks_and_quotes",
             {"split", "one \"two words\" three", " \t'single q'  x\ty\nz\r", "\"unclosed quote", "''",
              " \t\r\n", ""},
             "argc 3: [one] [two words] [three] null\n"
             "argc 4: [single q] [x] [y] [z] null\n"
             "argc 1: [unclosed quote] null\n"
             "argc 1: [] null\n"
             "argc 0: null\n"
             "argc 0: null\n"},
        Case{"quote_ends_at_its_own_kind", {"split", "\"it's\" 'say \"hi\"'"},
             "argc 2: [it's] [say \"hi\"] null\n"},
        Case{"sixty_words_keep_49_and_warn_once", {"split_words", "60"},
             "WARNING: parse_args() truncated at 50th argument!\nargc 49 last [w48] null 1\n"},
        Case{"fifty_words", {"split_words", "50"},
             "WARNING: parse_args() truncated at 50th argument!\nargc 49 last [w48] null 1\n"},
        // Blanks after the 49th argument are no 50th.
        Case{"49_words_and_blanks", {"split_words", "49", "  \t "}, "argc 49 last [w48] null 1\n"},
        Case{"48_words_and_one", {"split_words", "48", " x"}, "argc 49 last [x] null 1\n"}),
    case_name);

// ---------------------------------------------------------------- list allocator

// The kernel debugger's line names the calling pc, which moves with the build.
std::string without_pc(std::string s) {
  // The match runs up to the closing bracket, so ", pc 0x1234 <f+0x8>)" becomes ", pc PC)". The
  // symbol part ends at the first ">", which has to be followed directly by ")"; a symbol with a
  // ">" inside would stay unreplaced and make the comparison fail.
  static std::regex const pc(", pc 0x[0-9a-f]+ <[^>]*>\\)");
  // Replaces every occurrence, which matters because one run can enter the debugger several times.
  return std::regex_replace(s, pc, ", pc PC)");
}

// Spelled the way without_pc leaves the line, with PC for the address. It serves twice: as part of
// the expected console text and as the mark by which the test counts the debugger calls it
// expects, so each expected report in the tables must be followed by it.
std::string const kdb = "vqrun: entered the kernel debugger: vqla (thread T1 (main), pc PC); continuing\n";
// The prefix of the list-consistency messages. The reports about memory that is already free do
// not carry it.
std::string const file = "pkg/orvel-core/vqutil/lib/src/list_alloc";

// Unlike in Case, the name is also the argument that selects the guest's case, so renaming an
// entry here needs the same change in the guest program.
struct Alloc_case {
  char const* name;
  std::string console;
};
void PrintTo(Alloc_case const& c, std::ostream* os) { *os << c.name; }

class LibcListAlloc : public testing::TestWithParam<Alloc_case> {};

// Every damage report is followed by one call to the kernel debugger (slot 10, label -23,
// operation 0, the four bytes "vqla"), which returns, and the program carries on.
TEST_P(LibcListAlloc, PrintsExactlyAndEntersTheDebuggerAfterEachReport) {
  auto const& c = GetParam();
  auto r = run("util_list_alloc", {c.name});
  ASSERT_EQ(r.exit_status, 0) << r.end.report << r.console;
  // Only the guest's text is normalised. The table has to hold PC already, since an address
  // written there would not match.
  EXPECT_EQ(without_pc(r.console), c.console);

  // The number comes from the expected text, not from the output, so the trace is checked against
  // the table independently of the console. "double" has four such lines and "damage" eight;
  // "first_fit" has none, and then there must be no debugger call at all.
  std::size_t reports = 0;
  // The step by the length of the line moves past the match just counted; without it find would
  // return the same position forever.
  for (std::size_t p = 0; (p = c.console.find(kdb, p)) != std::string::npos; p += kdb.size())
    ++reports;
  auto calls = Vqtest::to_kind(r, "debugger");
  // Fatal, because the loop below checks just the calls that exist and would pass over a missing
  // one.
  ASSERT_EQ(calls.size(), reports);
  for (auto const& t : calls) {
    EXPECT_EQ(t.op, "call");
    // The slot number shifted left by 12 bits: 10 << 12 is 0xa000.
    EXPECT_EQ(t.dest, 0xa000u);
    EXPECT_EQ(t.label, -23);
    // Operation, length in bytes, then the text in little-endian order: 0x76 'v' is the lowest
    // byte and 0x61 'a' the fourth. The whole 64-bit word is compared, so the four bytes behind
    // the text have to be zero, although the length leaves them out.
    EXPECT_EQ(t.words, (std::vector<std::uint64_t>{0, 4, 0x616c7176}));  // "vqla"
    EXPECT_TRUE(t.items.empty());
    EXPECT_EQ(t.result, Vqsim::Trace_record::Result::Reply);
    EXPECT_EQ(t.reply_label, 0);
  }
}

// The report is on the console before the debugger is entered.
TEST(LibcListAlloc, ReportReachesTheConsoleBeforeTheDebugger) {
  // "double" suits this test because its last free touches two free blocks and so gives two
  // reports in a row, each with its own entry.
  auto r = run("util_list_alloc", {"double"});
  ASSERT_EQ(r.exit_status, 0) << r.end.report;
  // Grows along the trace, so at any record it holds just what the guest had written by then. The
  // finished console text could not show whether a report was still buffered when the debugger was
  // entered.
  std::string written;
  unsigned entries = 0;
  for (auto const& t : r.trace) {
    if (Vqtest::is_console_write(t))
      written += Vqtest::console_text(t);
    if (t.dest_kind == "debugger") {
      ++entries;
      // Anchored at the end of the text: the last thing written must be a complete overlap line
      // with its newline, such as "  [8000010f0-800001110) overlaps [800001000-800001100)". A
      // report cut short, or one still missing its newline, does not match.
      static std::regex const last_line("\n  \\[[0-9a-f]+-[0-9a-f]+\\) overlaps \\[[0-9a-f]+-[0-9a-f]+\\)\n$");
      EXPECT_TRUE(std::regex_search(written, last_line)) << written;
    }
  }
  // One entry each for the repeated free and the partly overlapping one, two for the range that
  // covers both free blocks. Without this count a run that never entered the debugger would pass,
  // as the check in the loop would not be reached.
  EXPECT_EQ(entries, 4u);
}

// A long run of random allocations (up to 60 alive, alignments up to 4 KiB) and frees,
// checked in the guest against a map of the pool: every block aligned, inside the pool,
// never handed out twice, never overwritten, never covered by a free block. The pool gets
// full now and then; in the end everything is one free block again, also when the range
// given starts off the granule.
TEST(LibcListAlloc, RandomRunsKeepTheListSound) {
  auto r = run("util_list_alloc", {"random"});
  ASSERT_EQ(r.exit_status, 0) << r.end.report << r.console;
  // The counts themselves are left open, but "refused" must start with a digit from 1 to 9: a run
  // in which the pool never got full would not have tried the refusal path and does not match.
  // "all back: 1" is required as well.
  static std::regex const run_line("allocations [0-9]+, refused [1-9][0-9]*, all back: 1\n");
  std::string c = std::regex_replace(r.console, run_line, "RUN\n");
  // A single block with no successor shows that all the pieces merged again. The first covers
  // 0x800000100 to 0x800008100. The second starts at 0x800008110, on a 16-byte granule, and its
  // size of 0x6ff0 is one granule short of 0x7000, lost to the uneven start.
  EXPECT_EQ(c,
            "RUN\n"
            "List_alloc [first=0x800000100]\n"
            "  mem_block_t [this=0x800000100 size=0x8000 (32kB) next=(nil)]\n"
            "RUN\n"
            "List_alloc [first=0x800008110]\n"
            "  mem_block_t [this=0x800008110 size=0x6ff0 (28kB) next=(nil)]\n")
      << r.console;
  // Each damage report enters the debugger, so an empty list means that the consistency checks
  // found nothing during the runs.
  EXPECT_TRUE(Vqtest::to_kind(r, "debugger").empty());
}

// The guest prints addresses relative to the pool's start P, the library prints absolute ones, so
// the tables depend on P being 0x800000000. That is 2^35, hence order 35 fits at P and order 36
// does not. In "aligned", the free block runs from 0x1010 to 0x3000 and order 12 moves the start
// up to 0x2000. This leaves 0x1010 to 0x2000 (0xff0 bytes) and 0x2100 to 0x3000 (0xf00 bytes),
// together the 0x1ef0 of the avail line. The kB figures are rounded up, so 0x100 bytes show as
// 1kB.
INSTANTIATE_TEST_SUITE_P(
    Cases, LibcListAlloc,
    testing::Values(
        Alloc_case{"first_fit",
                   "free(P+0x1000, 0x1000)\n"
                   "List_alloc [first=0x800001000]\n"
                   "  mem_block_t [this=0x800001000 size=0x1000 (4kB) next=(nil)]\n"
                   "alloc(0x10, 0) = P+0x1000\n"
                   "List_alloc [first=0x800001010]\n"
                   "  mem_block_t [this=0x800001010 size=0xff0 (4kB) next=(nil)]\n"
                   "avail 0xff0\n"},
        Alloc_case{"aligned",
                   "free(P+0x1010, 0x1ff0)\n"
                   "alloc(0x100, 12) = P+0x2000\n"
                   "List_alloc [first=0x800001010]\n"
                   "  mem_block_t [this=0x800001010 size=0xff0 (4kB) next=0x800002100]\n"
                   "  mem_block_t [this=0x800002100 size=0xf00 (4kB) next=(nil)]\n"
                   "avail 0x1ef0\n"},
        Alloc_case{"merge",
                   "-- below\n"
                   "free(P+0x1000, 0x100)\nfree(P+0x1100, 0x100)\n"
                   "List_alloc [first=0x800001000]\n"
                   "  mem_block_t [this=0x800001000 size=0x200 (1kB) next=(nil)]\n"
                   "-- above\n"
                   "free(P+0x2100, 0x100)\nfree(P+0x2000, 0x100)\n"
                   "List_alloc [first=0x800002000]\n"
                   "  mem_block_t [this=0x800002000 size=0x200 (1kB) next=(nil)]\n"
                   "-- both sides, with a far block after\n"
                   "free(P+0x1000, 0x100)\nfree(P+0x1200, 0x100)\nfree(P+0x3000, 0x100)\n"
                   "List_alloc [first=0x800001000]\n"
                   "  mem_block_t [this=0x800001000 size=0x100 (1kB) next=0x800001200]\n"
                   "  mem_block_t [this=0x800001200 size=0x100 (1kB) next=0x800003000]\n"
                   "  mem_block_t [this=0x800003000 size=0x100 (1kB) next=(nil)]\n"
                   "free(P+0x1100, 0x100)\n"
                   "List_alloc [first=0x800001000]\n"
                   "  mem_block_t [this=0x800001000 size=0x300 (1kB) next=0x800003000]\n"
                   "  mem_block_t [this=0x800003000 size=0x100 (1kB) next=(nil)]\n"
                   "-- sizes taken up to 16\n"
                   "free(P+0x1000, 0x1)\nfree(P+0x1010, 0x11)\nfree(P+0x1030, 0x0)\n"
                   "List_alloc [first=0x800001000]\n"
                   "  mem_block_t [this=0x800001000 size=0x30 (1kB) next=(nil)]\n"
                   "-- starts off the granule\n"
                   "free(P+0x1008, 0x100)\nfree(P+0x2001, 0xf)\nfree(P+0x3004, 0x20)\n"
                   "List_alloc [first=0x800001010]\n"
                   "  mem_block_t [this=0x800001010 size=0xf0 (1kB) next=0x800003010]\n"
                   "  mem_block_t [this=0x800003010 size=0x10 (1kB) next=(nil)]\n"},
        Alloc_case{"fits",
                   "-- exact fit unlinks the block\n"
                   "alloc(0x100, 0) = P+0x1000\n"
                   "List_alloc [first=(nil)]\n"
                   "-- size 0 takes a granule\n"
                   "alloc(0x0, 0) = P+0x1000\n"
                   "List_alloc [first=0x800001010]\n"
                   "  mem_block_t [this=0x800001010 size=0xf0 (1kB) next=(nil)]\n"
                   "-- size 1 takes a granule\n"
                   "alloc(0x1, 0) = P+0x1000\n"
                   "List_alloc [first=0x800001010]\n"
                   "  mem_block_t [this=0x800001010 size=0xf0 (1kB) next=(nil)]\n"
                   "-- too large\n"
                   "alloc(0x110, 0) = 0x0\n"
                   "List_alloc [first=0x800001000]\n"
                   "  mem_block_t [this=0x800001000 size=0x100 (1kB) next=(nil)]\n"
                   "-- aligned end past the block\n"
                   "alloc(0x10, 12) = 0x0\n"
                   "List_alloc [first=0x800001010]\n"
                   "  mem_block_t [this=0x800001010 size=0x100 (1kB) next=(nil)]\n"
                   "-- aligned tail exactly the size\n"
                   "alloc(0x100, 12) = P+0x2000\n"
                   "List_alloc [first=0x800001f00]\n"
                   "  mem_block_t [this=0x800001f00 size=0x100 (1kB) next=(nil)]\n"
                   "-- aligned tail one granule short\n"
                   "alloc(0x100, 12) = 0x0\n"
                   "List_alloc [first=0x800001f00]\n"
                   "  mem_block_t [this=0x800001f00 size=0x1f0 (1kB) next=(nil)]\n"
                   "-- order 35: the pool's start\n"
                   "alloc(0x10, 35) = P+0x0\n"
                   "List_alloc [first=0x800000010]\n"
                   "  mem_block_t [this=0x800000010 size=0xf0 (1kB) next=(nil)]\n"
                   "-- order 36 lies outside\n"
                   "alloc(0x10, 36) = 0x0\n"
                   "List_alloc [first=0x800000010]\n"
                   "  mem_block_t [this=0x800000010 size=0x1000 (4kB) next=(nil)]\n"
                   "-- order 64\n"
                   "alloc(0x10, 64) = 0x0\n"
                   "List_alloc [first=0x800000000]\n"
                   "  mem_block_t [this=0x800000000 size=0x100 (1kB) next=(nil)]\n"
                   "-- order 200\n"
                   "alloc(0x10, 200) = 0x0\n"
                   "List_alloc [first=0x800000000]\n"
                   "  mem_block_t [this=0x800000000 size=0x100 (1kB) next=(nil)]\n"
                   "-- size near the top of the range\n"
                   "alloc(0xfffffffffffffff7, 0) = 0x0\n"
                   "List_alloc [first=0x800001000]\n"
                   "  mem_block_t [this=0x800001000 size=0x100 (1kB) next=(nil)]\n"
                   "-- first fit takes the lowest block that is large enough\n"
                   "free(P+0x1000, 0x20)\nfree(P+0x2000, 0x100)\n"
                   "alloc(0x40, 0) = P+0x2000\n"
                   "alloc(0x10, 0) = P+0x1000\n"
                   "alloc(0x10, 0) = P+0x1010\n"
                   "alloc(0x10, 0) = P+0x2040\n"
                   "List_alloc [first=0x800002050]\n"
                   "  mem_block_t [this=0x800002050 size=0xb0 (1kB) next=(nil)]\n"},
        Alloc_case{"empty", "List_alloc [first=(nil)]\navail 0x0\nalloc(0x10, 0) = 0x0\n"},
        // Memory that is already free (in whole or in part) is reported for every free block
        // it touches and is not taken: the list stays as it was.
        Alloc_case{"double",
                   "free(P+0x1000, 0x100)\n"
                   "free(P+0x1000, 0x100)\n"
                   "trying to free memory that is already free: \n"
                   "  [800001000-800001100) overlaps [800001000-800001100)\n" +
                       kdb +
                       "List_alloc [first=0x800001000]\n"
                       "  mem_block_t [this=0x800001000 size=0x100 (1kB) next=(nil)]\n"
                       "free(P+0x10f0, 0x20)\n"
                       "trying to free memory that is already free: \n"
                       "  [8000010f0-800001110) overlaps [800001000-800001100)\n" +
                       kdb +
                       "free(P+0x2000, 0x100)\n"
                       "free(P+0xf00, 0x1200)\n"
                       "trying to free memory that is already free: \n"
                       "  [800000f00-800002100) overlaps [800001000-800001100)\n" +
                       kdb +
                       "trying to free memory that is already free: \n"
                       "  [800000f00-800002100) overlaps [800002000-800002100)\n" +
                       kdb +
                       "List_alloc [first=0x800001000]\n"
                       "  mem_block_t [this=0x800001000 size=0x100 (1kB) next=0x800002000]\n"
                       "  mem_block_t [this=0x800002000 size=0x100 (1kB) next=(nil)]\n"
                       "avail 0x200\n"
                       "still running\n"},
        // Walks end at a link that does not lead upwards, so lists running in circles are
        // reported once and every operation returns.
        Alloc_case{"damage",
                   "-- out of order\n" + file + ": vqla_avail(entry): list order violation\n" + kdb +
                       "avail 0x100\n"
                       "List_alloc [first=0x800002000]\n"
                       "  mem_block_t [this=0x800002000 size=0x100 (1kB) next=0x800001000]\n"
                       "  mem_block_t [this=0x800001000 size=0x100 (1kB) next=(nil)]\n"
                       "-- overlapping\n" +
                       file + ": vqla_avail(entry): overlapping blocks\n" + kdb + "avail 0x200\n" + file +
                       ": vqla_alloc(entry): overlapping blocks\n" + kdb +
                       "alloc(0x300, 0) = 0x0\n"
                       "-- its own successor\n" +
                       file + ": vqla_avail(entry): list order violation\n" + kdb +
                       "avail 0x100\n"
                       "List_alloc [first=0x800001000]\n"
                       "  mem_block_t [this=0x800001000 size=0x100 (1kB) next=0x800001000]\n"
                       "  BUG: loop detected\n"
                       "-- a circle of two\n" +
                       file + ": vqla_avail(entry): list order violation\n" + kdb +
                       "avail 0x200\n"
                       "List_alloc [first=0x800001000]\n"
                       "  mem_block_t [this=0x800001000 size=0x100 (1kB) next=0x800002000]\n"
                       "  mem_block_t [this=0x800002000 size=0x100 (1kB) next=0x800001000]\n"
                       "  BUG: loop detected\n"
                       "-- freeing into an overlapping list\n"
                       "free(P+0x3000, 0x100)\n" +
                       file + ": vqla_free(entry): overlapping blocks\n" + kdb + file +
                       ": __merge(exit): overlapping blocks\n" + kdb + file + ": vqla_free(exit): overlapping blocks\n" +
                       kdb +
                       "List_alloc [first=0x800001000]\n"
                       "  mem_block_t [this=0x800001000 size=0x100 (1kB) next=0x800001080]\n"
                       "  mem_block_t [this=0x800001080 size=0x100 (1kB) next=0x800003000]\n"
                       "  mem_block_t [this=0x800003000 size=0x100 (1kB) next=(nil)]\n"}),
    [](testing::TestParamInfo<Alloc_case> const& i) { return std::string(i.param.name); });

}  // namespace
