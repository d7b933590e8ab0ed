// What the runtime's shared objects leave to the others: every strong undefined symbol of
// libc.so must be defined by libloader.so, and every one of libsupc++.so by libc.so or the
// loader (the global scope of every program holds all three), and every one of
// libstdc++.so by those. A hidden name (__GI_*) left
// undefined would fail at run time only when reached. And what the library keeps
// preemptible for programs to replace.
#include <gtest/gtest.h>

#include "dynamic_symbols.hpp"
#include "sim_fixture.hpp"

namespace {

using Vqtest::read_dynsym;

TEST(RuntimeLink, LibcNeedsOnlyWhatTheLoaderExports) {
  auto libc = read_dynsym(VQ_ROM "/libc.so");
  auto loader = read_dynsym(VQ_ROM "/libloader.so");
  ASSERT_TRUE(libc.ok && loader.ok);
  for (auto const &name : libc.strong_undefined) {
    EXPECT_NE(name.rfind("__GI_", 0), 0u) << name;
    EXPECT_EQ(loader.defined.count(name), 1u) << name << " is defined by no module";
  }
}

TEST(RuntimeLink, LibsupcxxNeedsOnlyWhatLibcAndTheLoaderExport) {
  auto supcxx = read_dynsym(VQ_ROM "/libsupc++.so");
  auto libc = read_dynsym(VQ_ROM "/libc.so");
  auto loader = read_dynsym(VQ_ROM "/libloader.so");
  ASSERT_TRUE(supcxx.ok && libc.ok && loader.ok);
  for (auto const &name : supcxx.strong_undefined)
    EXPECT_TRUE(libc.defined.count(name) || loader.defined.count(name))
        << name << " is defined by no module";
}

// GCC's C++ library, linked from Debian's kit built for glibc: whatever it calls of a C
// library, ours must define (a name missing here fails the first program that reaches it).
TEST(RuntimeLink, LibstdcxxNeedsOnlyWhatTheRuntimeExports) {
  auto stdcxx = read_dynsym(VQ_ROM "/libstdc++.so");
  auto supcxx = read_dynsym(VQ_ROM "/libsupc++.so");
  auto libc = read_dynsym(VQ_ROM "/libc.so");
  auto loader = read_dynsym(VQ_ROM "/libloader.so");
  ASSERT_TRUE(stdcxx.ok && supcxx.ok && libc.ok && loader.ok);
  for (auto const &name : stdcxx.strong_undefined)
    EXPECT_TRUE(supcxx.defined.count(name) || libc.defined.count(name) || loader.defined.count(name))
        << name << " is defined by no module";
}

}  // namespace

namespace {

// libc.so binds its own calls at link time except the malloc family (and the documented
// hooks): a program's allocator still serves the library's internal allocations and frees.
TEST(RuntimeLink, ProgramsAllocatorServesTheLibrarysAllocations) {
  auto r = Vqtest::run_guest("tests/libc/override_malloc");
  EXPECT_EQ(r.console, "own allocator: strdup 1, regex 1 1, fopen 1 1, frees 1, in arena 1\n");
  EXPECT_EQ(r.exit_status, 0);
}

}  // namespace

namespace {

// What libc.so keeps preemptible, taken over by a program built without PIC
// (rom/tests/libc/preempt_data): the objects it names are copy-relocated into it and the
// library must read and write the program's copies (alias pairs such as __environ and
// environ, __progname_full and program_invocation_name included); the objects and hooks it
// defines must be the ones the library reaches (its _Exit ends quick_exit).
struct Preempt_case {
  char const *name;
  char const *console;
  int status = 0;
};

class RuntimePreempt : public testing::TestWithParam<Preempt_case> {};

TEST_P(RuntimePreempt, TheProgramsDefinitionIsTheOneTheLibraryUses) {
  auto r = Vqtest::run_guest("tests/libc/preempt_data", {GetParam().name});
  EXPECT_EQ(r.console, GetParam().console);
  EXPECT_EQ(r.exit_status, GetParam().status) << r.end.report;
}

INSTANTIATE_TEST_SUITE_P(
    Objects, RuntimePreempt,
    testing::Values(
        Preempt_case{"environ", "getenv: program's vector, setenv reaches environ: 1\n"},
        Preempt_case{"getopt", "optind 4, -a 1, optarg value, unknown '?' optopt 'z' optind 2\n"},
        Preempt_case{"progname", "rom/tests/libc/preempt_data / preempt_data\n"
                                 "preempt_data: argp names the program\n"},
        Preempt_case{"stdout", "stream held: into the program's stdout!\n"},
        Preempt_case{"tz", "tzname EST EDT, timezone 18000, daylight 1\n"},
        Preempt_case{"single_threaded", "single-threaded before 1, after a thread 0\n"},
        Preempt_case{"rt_offset", "realtime - monotonic: 1000000 s, time() too: 1\n"},
        Preempt_case{"module_walk", "_dl_find_object: -1 after 1 walks of the program's\n"},
        Preempt_case{"quick_exit", "quick_exit handler\nprogram's _Exit(5)\n", 6}),
    [](auto const &info) { return std::string(info.param.name); });

// A C++ program's own operator new and delete and malloc and free serve what libsupc++.so
// allocates: its array and nothrow forms reach the replaced single-object forms, and
// exception objects come from the replaced malloc; and a std::bad_alloc that libsupc++.so
// throws with its own type record is caught against the program's copy of the record
// (rom/tests/cxx/cxx_replace).
TEST(RuntimeLink, ProgramsOperatorNewAndMallocServeLibsupcxx) {
  auto r = Vqtest::run_guest("tests/cxx/cxx_replace");
  EXPECT_EQ(r.console,
            "nothrow array new 1, array delete 1, new and delete 1 1, exception malloc 1 free 1, "
            "caught 42, aligned bad_alloc 1\n");
  EXPECT_EQ(r.exit_status, 0) << r.end.report;
}

}  // namespace
