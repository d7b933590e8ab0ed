// The utility library as C programs get it from libc.so: the option parser with its usage
// list, parse_cmdline_extra and the argument splitter (rom/tests/libc/util_cmdline). The
// case is argv[1].
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_fixture.hpp"

namespace {

Vqsim::Result run(std::string const& program, std::vector<std::string> args) {
  return Vqtest::run_guest("tests/libc/" + program, std::move(args));
}

struct Case {
  char const* name;
  std::vector<std::string> args;
  std::string console;
};

void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }
std::string case_name(testing::TestParamInfo<Case> const& i) { return i.param.name; }

// ---------------------------------------------------------------- option parser

std::string const prog = "rom/tests/libc/util_cmdline";

std::string help_only(std::string const& argv0) {
  return "Usage: " + argv0 + " <options>. Option list:\n" +
         " [ -h | --help ]          - this help\n";
}

// The usage list of the "all" option set: every dash before a comment is the 27th character
// of its line, kinds 0 and 2 show their defaults, the caller's h and help come last.
std::string all_usage(std::string const& argv0) {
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

std::string const defaults = "num=31 count=0 limit=3 flag=0 verbose=0 level=5 h=0 help=0 str=dflt\n";

class LibcCmdline : public testing::TestWithParam<Case> {};

TEST_P(LibcCmdline, PrintsAndStoresExactly) {
  auto const& c = GetParam();
  auto r = run("util_cmdline", c.args);
  ASSERT_EQ(r.exit_status, 0) << r.end.report << r.console;
  EXPECT_EQ(r.console, c.console);
}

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

}  // namespace
