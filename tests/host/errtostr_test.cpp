// Error texts of the runtime's result codes, as the guest library returns them.
#include "sim_fixture.hpp"

using namespace Vqsim;

namespace {
// Runs one guest program with all the codes as arguments and compares its whole console output
// with a single expected string. Codes are kept as text because they are passed on as arguments,
// and arguments and expected lines are built from the same rows, so their order agrees.
struct Text {
  char const* code;
  char const* text;
};
// Rows sit on both sides of a range's edge: -1000 and -1003 have texts while -999 and -1004 are
// unknown, and -2030 still gives "(null)" where -2031 is unknown. "(null)" and the unknown-error
// text are thus two distinct answers.
Text const table[] = {
    {"0", "OK"},
    {"-1", "Operation not permitted"},
    {"-2", "No such object found"},
    {"-3", "(null)"},
    {"-5", "I/O error"},
    {"-11", "Try again"},
    {"-12", "Insufficient memory"},
    {"-13", "Access not permitted"},
    {"-14", "Invalid memory address"},
    {"-16", "Function busy"},
    {"-17", "Object exists"},
    {"-19", "No such device"},
    {"-20", "Not a directory"},
    {"-22", "Invalid argument"},
    {"-34", "Argument out of range"},
    {"-36", "Name too long"},
    {"-38", "Invalid request"},
    {"-39", "Invalid protocol"},
    {"-99", "Address not available"},
    {"-100", "bad, unknown runtime error"},
    {"-999", "bad, unknown runtime error"},
    {"-1000", "Do not reply"},
    {"-1001", "Message too short"},
    {"-1002", "Message too long"},
    {"-1003", "Message is missing (an) argument(s)"},
    {"-1004", "bad, unknown runtime error"},
    {"-2000", "OK"},
    {"-2001", "(null)"},
    {"-2002", "Send timeout"},
    {"-2003", "Receive timeout"},
    {"-2004", "Void capability invoked"},
    {"-2005", "(null)"},
    {"-2006", "Send operation canceled"},
    {"-2007", "Receive operation canceled"},
    {"-2008", "Overflow during send operation"},
    {"-2009", "Overflow during receive operation"},
    {"-2010", "Send page-fault timeout (send phase)"},
    {"-2011", "Send page-fault timeout (receive phase)"},
    {"-2012", "Receive page-fault timeout (send phase)"},
    {"-2013", "Receive page-fault timeout (receive phase)"},
    {"-2014", "Send operation aborted"},
    {"-2015", "Receive operation aborted"},
    {"-2016", "Map operation failed (send phase)"},
    {"-2017", "Map operation failed (receive phase)"},
    {"-2018", "(null)"},
    {"-2030", "(null)"},
    {"-2031", "bad, unknown runtime error"},
    {"5", "bad, unknown runtime error"},
    {"1", "bad, unknown runtime error"},
};
}  // namespace

TEST(ErrorTexts, EveryRangeAndItsEdges) {
  std::vector<std::string> args;
  std::string expected;
  for (auto const& t : table) {
    args.push_back(t.code);
    expected += std::string(t.code) + "=" + t.text + "\n";
  }
  Result r = Vqtest::run_guest("tests/errtostr_cases", args);
  // Checked first, since a guest that did not exit normally may have printed just part of the
  // list; its report then explains why.
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report;
  EXPECT_EQ(r.console, expected);
}
