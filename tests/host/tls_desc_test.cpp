// The loader's TLS runtime on the processor (tests/guest/tls_cases.c): the thread pointer
// that init_tls installs, and the descriptor entry functions, each called with patterns in
// every register: static, undefined weak, dynamic (slow path, then fast path), lazy
// resolution through a module's trampoline, and the hold entry, called by a second thread
// while the first resolves the descriptor under the loader's lock.
#include "sim_fixture.hpp"

using namespace Vqsim;

TEST(LoaderTlsDescriptors, EntryFunctionsOnTheProcessor) {
  Simulator sim(Vqtest::guest("tests/tls_cases", {}));
  Result r = sim.run();
  ASSERT_EQ(r.end.kind, Run_end::Kind::Exit) << r.end.report << "\n" << r.console;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.console,
            "thread pointer installed\n"
            "static: registers kept\n"
            "static: offset 19 reads D\n"
            "undefweak: registers kept\n"
            "undefweak: tp + result = 1234\n"
            "dynamic, first use: registers kept\n"
            "dynamic, allocated: registers kept\n"
            "dynamic: reads z, block dynamic, same 1, generation 2\n"
            "lazy: registers kept\n"
            "lazy: reads G, now static\n"
            "lazy, resolved: registers kept\n"
            "lazy, resolved: reads G\n"
            "hold: started 0 0 0 0, caller waits\n"
            "hold: registers kept, reads F\n");
}
