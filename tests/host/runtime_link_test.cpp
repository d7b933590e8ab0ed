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
