// dlopen and its family in the loader, run by rom/tests/libc/dlopen_cases (the case as
// argv[1]) on the fixture libraries of rom/tests/dlopen: scopes, reference counts, failures,
// TLS of libraries loaded later, the module list, dladdr and dlinfo, finalisers at exit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "guest_steps.hpp"
#include "sim_fixture.hpp"

namespace {

Vqsim::Result run(std::string const& which) {
  return Vqtest::run_guest("tests/libc/dlopen_cases", {which});
}

// Initialisers before dlopen returns, dependency first; finalisers at the last dlclose (or at
// exit), in the reverse order; the loader's own texts for what went wrong.
TEST(LoaderDlopen, CasesSeeWhatTheLoaderPromises) {
  struct Case {
    const char* which;
    const char* console;
  };
  const Case cases[] = {
      {"scopes",
       "init dep\ninit top\n"
       "default top_value: rom/tests/libc/dlopen_cases: can't resolve symbol 'top_value'\n"
       "top_value 42 dep_value 7 who top next_who dep\n"
       "missing: rom/tests/dlopen/libdl_top.so: can't resolve symbol 'nothing_here'\n"
       "closing\nfini top\nfini dep\nscopes done\n"},
      {"refs",
       "init dep\ninit top\nclosing top\nfini top\nclosing dep\nfini dep\nlibc still here\n"
       "init dep\ninit top\nfini top\nfini dep\n"
       "init dep\ninit top\nfini top\nfini dep\n"
       "init dep\ninit top\nfini top\nfini dep\n"
       "init dep\ninit top\nfini top\nfini dep\n"
       "bogus: invalid handle\nrefs done\n"},
      {"fail",
       "init dep\ninit top\nfini top\nfini dep\nfail begin\n"
       "rom/tests/libc/dlopen_cases: can't load library 'rom/tests/dlopen/libdl_missing.so'\n"
       "rom/tests/libc/dlopen_cases: can't load library 'rom/tests/dlopen/libdl_absent.so'\n"
       "rom/tests/libc/dlopen_cases: symbol 'missing_function': can't resolve symbol\n"
       "rom/tests/libc/dlopen_cases: symbol 'missing_data': can't resolve symbol\n"
       "rom/tests/libc/dlopen_cases: 'rom/tests/dlopen/not_elf.so' is not an ELF file\n"
       "rom/tests/libc/dlopen_cases: can't load library 'rom/tests/dlopen/not_elf.so'\n"
       "rom/tests/libc/dlopen_cases: invalid mode for dlopen(): 0x0\n"
       "fail end\ninit dep\ninit top\nfini top\nfini dep\nfail done\n"},
      {"tls",
       "libdl_tls.so: first 5 bumped 6 seen 6 modid 2 offset 0 pad 6\n"
       "libdl_tls_trad.so: first 5 bumped 6 seen 6 modid 2 offset 0 pad 6\n"
       "libdl_tls.so: first 5 bumped 6 seen 6 modid 2 offset 0 pad 6\n"
       "libdl_tls_trad.so: first 5 bumped 6 seen 6 modid 2 offset 0 pad 6\n"
       "both: modid 2 3 values 6 5\ntls done\n"},
      {"iterate",
       "before: dlopen_cases libc.so libloader.so\ninit dep\ninit top\n"
       "open: dlopen_cases libc.so libloader.so libdl_top.so libdl_dep.so\n"
       "dladdr: rom/tests/dlopen/libdl_top.so top_value exact 1\ninside: top_value\n"
       "program: rom/tests/libc/dlopen_cases (null)\norigin: rom/tests/dlopen\n"
       "dlinfo: rom/tests/libc/dlopen_cases: dlinfo: unsupported request 12345\n"
       "fini top\nfini dep\nafter: dlopen_cases libc.so libloader.so\n"},
      // A thread from before the load, one from after, and the first again once the
      // libraries were unloaded and loaded anew: each sees its own fresh variables.
      {"tls_threads",
       "early libdl_tls.so: first 5 bumped 6\nearly libdl_tls_trad.so: first 5 bumped 6\n"
       "late libdl_tls.so: first 5 bumped 6\nlate libdl_tls_trad.so: first 5 bumped 6\n"
       "early again libdl_tls.so: first 5 bumped 6\n"
       "early again libdl_tls_trad.so: first 5 bumped 6\ntls_threads done\n"},
      // Lazy binding in one thread (64 fresh slots per load) while the other, at a higher
      // priority, loads and unloads a global library under it at changing moments.
      {"race", "race: rounds 100 wrong sums 0\n"},
      // RTLD_NOW on a library loaded lazily binds its pending jump slots, or fails.
      {"now_later",
       "rom/tests/libc/dlopen_cases: symbol 'missing_function': can't resolve symbol\n"
       "init dep\ninit top\nfini top\nfini dep\nnow_later done\n"},
      // Still loaded at exit: the last opened is finalised first; nodelete ones stay till then.
      {"exit", "init dep\ninit top\nmain returns\nfini top\nfini dep\nfini nodelete 2\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.which);
    auto r = run(c.which);
    ASSERT_EQ(r.end.kind, Vqsim::Run_end::Kind::Exit) << r.end.report << r.console;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console, c.console);
  }
}

// Every failed dlopen gives back what it mapped: between the markers each region attached is
// detached again and each area reserved is freed (the guest checks slots, heap and modules).
TEST(LoaderDlopen, FailuresGiveBackEveryRegionAndArea) {
  auto r = run("fail");
  ASSERT_EQ(r.exit_status, 0) << r.console;
  auto rm = Vqtest::region_balance(r, "fail begin", "fail end");
  ASSERT_TRUE(rm.found);
  EXPECT_GT(rm.attached, 0);
  EXPECT_GT(rm.reserved, 0) << "a library was reserved before it failed";
  EXPECT_EQ(rm.detached, rm.attached);
  EXPECT_EQ(rm.freed, rm.reserved);
}

}  // namespace
