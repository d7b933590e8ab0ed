// C++ programs on our runtime (libsupc++.so over libc.so): exceptions within the program and
// across its fixture library, the runtime's exception classes, guards, thread-local
// destructors, new/delete, and the terminate handlers. Each case is a run of
// rom/tests/cxx/cxx_cases; its fixture library is served from build/rom-cxx.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <tuple>

#include "sim_fixture.hpp"

namespace {

Vqsim::Result run_cases(std::vector<std::string> args) {
  Vqsim::Options o = Vqtest::guest("tests/cxx/cxx_cases", std::move(args));
  o.rom_dirs.push_back(VQ_ROM "/../rom-cxx");
  Vqsim::Simulator sim(o);
  return sim.run();
}

class CxxCase : public testing::TestWithParam<const char *> {};

TEST_P(CxxCase, PassesAndExitsWithZero) {
  auto r = run_cases({GetParam()});
  EXPECT_EQ(r.console, std::string(GetParam()) + " ok\n");
  EXPECT_EQ(r.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(CxxCases, CxxCase,
                         testing::Values("throw_catch", "across_library", "vq_exceptions",
                                         "static_guard", "new_delete"),
                         [](testing::TestParamInfo<const char *> const &i) {
                           return std::string(i.param);
                         });

// Breadth first in the order of the needed entries: libsupc++ ahead of the program's own
// library and libc.
TEST(CxxModules, LoadOrderPutsLibsupcxxFirst) {
  auto r = run_cases({"modules"});
  EXPECT_EQ(r.console,
            "rom/tests/cxx/cxx_cases\nrom/libsupc++.so\nrom/libcxx_fixture.so\nrom/libc.so\n"
            "rom/libloader.so\nmodules ok\n");
  EXPECT_EQ(r.exit_status, 0);
}

// The thread-local objects of the program and of its library are destroyed at exit, each
// once, in reverse order of construction, and all of them before any object with static
// storage duration, even one constructed after them.
TEST(CxxThreadLocal, DestructorsRunAtExitBeforeStaticObjects) {
  auto r = run_cases({"thread_local"});
  EXPECT_EQ(r.console, "thread_local ok\n~Fx_tls 9\n~Tls_obj 8\n~Static_obj\n");
  EXPECT_EQ(r.exit_status, 0);
}

// The output of a terminating run with every "0x<hex>" replaced by "0x@", after checking
// that each address lies in libsupc++'s code (whose range the program prints first) and
// has no leading zero.
std::string terminate_output(Vqsim::Result const &r) {
  std::smatch m;
  std::regex const range("^libsupc\\+\\+ text ([0-9a-f]+) ([0-9a-f]+)\n");
  if (!std::regex_search(r.console, m, range)) {
    ADD_FAILURE() << "no text range in: " << r.console;
    return r.console;
  }
  unsigned long start = std::strtoul(m[1].str().c_str(), nullptr, 16);
  unsigned long end = std::strtoul(m[2].str().c_str(), nullptr, 16);
  std::string rest = m.suffix();
  std::string out;
  std::regex const address("0x([0-9a-f]*)");
  auto it = std::sregex_iterator(rest.begin(), rest.end(), address);
  std::size_t last = 0;
  for (; it != std::sregex_iterator(); ++it) {
    std::string hex = (*it)[1];
    unsigned long a = std::strtoul(hex.c_str(), nullptr, 16);
    EXPECT_TRUE(!hex.empty() && hex[0] != '0') << hex;
    EXPECT_TRUE(a >= start && a < end) << std::hex << a << " outside " << start << ".." << end;
    out += rest.substr(last, it->position() - last) + "0x@";
    last = it->position() + it->length();
  }
  return out + rest.substr(last);
}

struct Termination {
  const char *what;      // how the program terminates
  const char *expected;  // the handler's output, addresses as 0x@
};

const Termination vq_handler_cases[] = {
    {"none", "terminate called from 0x@ without an active exception\n"},
    {"int", "terminate called from 0x@ after throwing an instance of 'int'\n"},
    {"runtime_error",
     "terminate called from 0x@ after throwing an instance of 'Vq::Runtime_error'\n"
     "  what: runtime error: disk on fire\n"},
    {"library_runtime_error",
     "terminate called from 0x@ after throwing an instance of 'Vq::Runtime_error'\n"
     "  what: runtime error: from the library\n"},
    {"base_exception",
     "terminate called from 0x@ after throwing an instance of 'Vq::Base_exception'\n"
     "  what: Vq::Base_exception\n"},
    // A class in an unnamed namespace: its type name starts with '*'.
    {"std_derived",
     "terminate called from 0x@ after throwing an instance of '(anonymous namespace)::Std_error'\n"
     "  what():  std-derived message\n"},
    // A class of libsupc++'s own.
    {"bad_alloc",
     "terminate called from 0x@ after throwing an instance of 'std::bad_alloc'\n"
     "  what():  std::bad_alloc\n"},
    // what() terminates again through the same handler.
    {"recursive",
     "terminate called from 0x@ after throwing an instance of '(anonymous namespace)::Recursing'\n"
     "  what():  terminate called recursively\n"},
    // what() installs the other handler and terminates: that one has not been entered yet
    // and reports in full, up to its own what() call.
    {"switching",
     "terminate called from 0x@ after throwing an instance of '(anonymous namespace)::Switching'\n"
     "  what():  terminate called from 0x@ after throwing an instance of "
     "'(anonymous namespace)::Switching'\n"
     "  what():  terminate called recursively\n"},
};

class CxxTerminateHandler
    : public testing::TestWithParam<std::tuple<const char *, Termination>> {};

TEST_P(CxxTerminateHandler, ReportsAndAborts) {
  auto [handler, c] = GetParam();
  auto r = run_cases({"terminate", c.what, handler});
  EXPECT_EQ(terminate_output(r), c.expected);
  EXPECT_EQ(r.exit_status, 127);
}

INSTANTIATE_TEST_SUITE_P(
    CxxHandlers, CxxTerminateHandler,
    testing::Combine(testing::Values("exc", "no_exc"), testing::ValuesIn(vq_handler_cases)),
    [](testing::TestParamInfo<std::tuple<const char *, Termination>> const &i) {
      return std::string(std::get<0>(i.param)) + "_" + std::get<1>(i.param).what;
    });

// Nothing installs the runtime's handlers: without set_terminate, GCC's verbose handler
// reports.
const Termination default_handler_cases[] = {
    {"none", "terminate called without an active exception\n"},
    {"int", "terminate called after throwing an instance of 'int'\n"},
    {"runtime_error", "terminate called after throwing an instance of 'Vq::Runtime_error'\n"},
    {"std_derived",
     "terminate called after throwing an instance of '(anonymous namespace)::Std_error'\n"
     "  what():  std-derived message\n"},
    {"recursive",
     "terminate called after throwing an instance of '(anonymous namespace)::Recursing'\n"
     "terminate called recursively\n"},
};

class CxxTerminateDefault : public testing::TestWithParam<Termination> {};

TEST_P(CxxTerminateDefault, IsGccsVerboseHandler) {
  auto r = run_cases({"terminate", GetParam().what, "default"});
  EXPECT_EQ(terminate_output(r), GetParam().expected);
  EXPECT_EQ(r.exit_status, 127);
}

INSTANTIATE_TEST_SUITE_P(CxxDefault, CxxTerminateDefault, testing::ValuesIn(default_handler_cases),
                         [](testing::TestParamInfo<Termination> const &i) {
                           return std::string(i.param.what);
                         });

// An exception thrown in a library loaded with dlopen is caught in the program, by the
// library's class and by a built-in type; dlclose takes the library out of the module walk
// the unwinder uses.
TEST(CxxDlopen, ExceptionsCrossALoadedLibraryAndItsUnwindDataGoesWithIt) {
  Vqsim::Options o = Vqtest::guest("tests/cxx/cxx_dlopen");
  o.rom_dirs.push_back(VQ_ROM "/../rom-cxx");
  auto r = Vqtest::run(std::move(o));
  EXPECT_EQ(r.console,
            "loaded 1\n"
            "caught thrown from the dlopened library 42\n"
            "caught int -3\n"
            "static 5\n"
            "thrower static destroyed\n"
            "dlclose 0\n"
            "loaded 0\n");
  EXPECT_EQ(r.exit_status, 0);
}

}  // namespace
