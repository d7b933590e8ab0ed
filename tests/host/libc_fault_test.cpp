// A fault in a library the loader mapped is reported with the library's symbol: the
// simulator finds the module through the loader's module list.
#include <gtest/gtest.h>

#include "sim_fixture.hpp"

namespace {

TEST(LibcFault, ReportNamesTheFunctionInsideLibc) {
  auto r = Vqtest::run_guest("tests/libc/fault_in_libc");
  EXPECT_EQ(r.exit_status, 201);
  EXPECT_NE(r.end.report.find("read at 0x10"), std::string::npos) << r.end.report;
  EXPECT_NE(r.end.report.find("<strlen+0x"), std::string::npos) << r.end.report;
  EXPECT_NE(r.end.report.find(" in rom/libc.so>"), std::string::npos) << r.end.report;
}

}  // namespace
