// Symbol names read from guest files for fault reports: whatever bytes a string table
// holds, a report line stays one line of printable text.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "launcher/symbols.hpp"

using namespace Vqsim;

namespace {

std::string read(std::string const& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

TEST(Symbols, ControlCharactersInNamesAreEscaped) {
  std::string const file = read(VQ_ROM "/tests/cpu_cases");
  ASSERT_FALSE(file.empty());
  Symbols plain;
  plain.add("rom/tests/cpu_cases", file, 0, 0, ~std::uint64_t{0} >> 1);
  struct {
    std::string name, mutated, shown;
  } const cases[] = {
      {"ret_loop", "ret\rloop", "ret\\rloop"},
      {"blr_loop", "blr\nloop", "blr\\nloop"},
      {"wfi_loop", "wfi\x1b[2Jp", "wfi\\x1b[2Jp"},
      {"xadd_loop", "xadd\\\x7fo\tp", "xadd\\\\\\x7fo\\tp"},
  };
  // The same file with those names changed in its string tables.
  std::string mutated = file;
  for (auto const& c : cases) {
    ASSERT_EQ(c.name.size(), c.mutated.size());
    std::string key = c.name + '\0';
    for (auto at = mutated.find(key); at != std::string::npos; at = mutated.find(key, at + 1))
      mutated.replace(at, c.name.size(), c.mutated);
  }
  Symbols syms;
  syms.add("rom/tests/cpu_cases", mutated, 0, 0, ~std::uint64_t{0} >> 1);
  for (auto const& c : cases) {
    std::uint64_t at = plain.address_of(c.name);
    ASSERT_NE(at, 0u) << c.name;
    EXPECT_EQ(syms.lookup(at), c.shown + "+0 in rom/tests/cpu_cases");
  }
  // A module name from guest memory is printed the same way.
  Symbols named;
  named.add("rom/x\r\n", file, 0, 0, ~std::uint64_t{0} >> 1);
  EXPECT_EQ(named.lookup(plain.address_of("ret_loop")), "ret_loop+0 in rom/x\\r\\n");
}
