// The portable C library's results as programs on libc.so get them: each guest program
// runs a table of cases and prints every case that differs, then "<what> ok".
#include <gtest/gtest.h>

#include <string>

#include "sim_fixture.hpp"

namespace {

// Exact decimal and hexadecimal output of printf, snprintf and swprintf, double and long
// double; one long line goes through stdout: DBL_MAX with %.0f and 2^-1074 with %.1074f.
TEST(LibcPortable, PrintfFloatingPointIsExact) {
  auto r = Vqtest::run_guest("tests/libc/portable_printf");
  std::string const dbl_max_head = "17976931348623157081452742373170435679807056752584499659891747";
  std::string const tiny_tail = "565229087538682506419718265533447265625\n";
  ASSERT_GE(r.console.size(), 1387u) << r.console;
  std::string const line = r.console.substr(0, 1387);
  EXPECT_EQ(line.substr(0, dbl_max_head.size()), dbl_max_head);
  EXPECT_EQ(line.substr(309, 5), "|0.00");
  EXPECT_EQ(line.substr(1387 - tiny_tail.size()), tiny_tail);
  EXPECT_EQ(r.console.substr(1387), "printf ok\n");
  EXPECT_EQ(r.exit_status, 0);
}

// strtof, strtod, strtold, wcstod and scanf: the halfway cases at the subnormal and overflow
// boundaries (exact decimal values thousands of digits long among them), hex floats,
// directed rounding, ERANGE, infinities, NaNs and where conversion ends.
TEST(LibcPortable, StringToFloatingPointIsCorrectlyRounded) {
  auto r = Vqtest::run_guest("tests/libc/portable_strtod");
  EXPECT_EQ(r.console, "strtod ok\n");
  EXPECT_EQ(r.exit_status, 0);
}

// lrint, remquo, fmax/fmin, the Bessel float forms, pow10/exp10; initstate/setstate,
// hcreate's size limit, memory streams' errno and positions, UTF-8 noncharacters,
// inet_aton/inet_addr number forms and inet_pton's leading zeros.
TEST(LibcPortable, SmallerFaultsAreMended) {
  auto r = Vqtest::run_guest("tests/libc/portable_misc");
  EXPECT_EQ(r.console, "misc ok\n");
  EXPECT_EQ(r.exit_status, 0);
}

}  // namespace
