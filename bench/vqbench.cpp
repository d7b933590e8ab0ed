// The simulator's own speed, and the deterministic figures behind it, as `name value` lines:
// a guest that only computes (guest instructions per host second) and a guest that calls a
// simulated server in a loop (round trips per host second, guest instructions per call);
// then guest instructions of client operations next to the least they could take.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peers.hpp"
#include "qemu_count.hpp"
#include "vqrun.hpp"

namespace {

using Qemu_count::qemu_instructions;
using Qemu_count::qemu_instructions_to_main;
using Qemu_count::qemu_per_operation;

struct Timed_run {
  Vqsim::Result result;
  double seconds = 0;
  std::uint64_t switches = 0;
};

// Libraries found in the interpreter's directory come from a second rom tree next to the
// first (build/rom-ld).
Timed_run run_guest(std::string const& rom, std::vector<std::string> args,
                    std::string const& program = "rom/bench/bench_guest") {
  Vqsim::Options o;
  o.rom_dirs = {rom, rom + "/../rom-ld"};
  o.program = program;
  o.args = std::move(args);
  o.clock = Vqsim::Clock_mode::Virtual;
  Vqsim::Simulator sim(o);
  Timed_run t;
  auto start = std::chrono::steady_clock::now();
  t.result = sim.run();
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.switches = sim.kernel().total_switches();
  return t;
}

bool check(Timed_run const& t, char const* what) {
  if (t.result.end.kind == Vqsim::Run_end::Kind::Exit && t.result.exit_status == 0)
    return true;
  std::fprintf(stderr, "vqbench: %s failed with status %d: %s\n%s", what, t.result.exit_status,
               t.result.end.report.c_str(), t.result.console.c_str());
  return false;
}

void print(char const* name, double v) { std::printf("%s %.0f\n", name, v); }
void print(char const* name, std::uint64_t v) { std::printf("%s %llu\n", name, (unsigned long long)v); }

// Guest instructions and IPCs of one operation of a workload: a run with 2n operations minus
// one with n, divided by n, so that start-up, set-up and warm-up cancel out (the workload's
// loop around the call, a few instructions, stays in).
struct Per_op {
  bool ok = false;
  std::uint64_t instructions = 0, ipcs = 0;
};

Per_op per_operation(std::string const& rom, std::string const& program, char const* workload, std::uint64_t n) {
  Timed_run a = run_guest(rom, {workload, std::to_string(n)}, program);
  Timed_run b = run_guest(rom, {workload, std::to_string(2 * n)}, program);
  if (!check(a, workload) || !check(b, workload))
    return {};
  return {true, (b.result.instructions - a.result.instructions + n / 2) / n, (b.result.ipcs - a.result.ipcs + n / 2) / n};
}

// A run that ends at a breakpoint the program places where the figure ends.
bool stopped(Timed_run const& t, char const* what) {
  if (t.result.end.kind == Vqsim::Run_end::Kind::Exception)
    return true;
  std::fprintf(stderr, "vqbench: %s did not reach its breakpoint (status %d): %s\n%s", what,
               t.result.exit_status, t.result.end.report.c_str(), t.result.console.c_str());
  return false;
}

}  // namespace

bool compute_vs_qemu(std::string const& rom);  // compute_vs_qemu.cpp

int main(int argc, char** argv) {
  std::string rom = VQ_DEFAULT_ROM;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rom") && i + 1 < argc) {
      rom = argv[++i];
    } else {
      std::fprintf(stderr, "usage: vqbench [--rom DIR]\n");
      return 2;
    }
  }

  // Twelve guest instructions per round: 2e8 rounds are 2.4e9 instructions.
  constexpr std::uint64_t compute_rounds = 200000000;
  Timed_run c = run_guest(rom, {"compute", std::to_string(compute_rounds)});
  if (!check(c, "compute"))
    return 1;
  print("sim.bench_compute.instructions", c.result.instructions);
  print("sim.bench_compute.thread_switches", c.switches);
  print("sim.guest_instructions_per_second", double(c.result.instructions) / c.seconds);
  if (!compute_vs_qemu(rom)) return 1;

  // Round trips per second of wall time in the steady state: the calls a run with 2n calls
  // makes beyond one with n, over the time they took (start-up, the translation of the
  // program and the first calls cancel out).
  constexpr std::uint64_t calls = 2000000;
  Timed_run i = run_guest(rom, {"ipc", std::to_string(calls)});
  Timed_run i2 = run_guest(rom, {"ipc", std::to_string(2 * calls)});
  if (!check(i, "ipc") || !check(i2, "ipc"))
    return 1;
  print("sim.bench_ipc.instructions_per_call", (i.result.instructions + calls / 2) / calls);
  print("sim.bench_ipc.ipcs", i.result.ipcs);
  print("sim.ipc_round_trips_per_second", double(calls) / std::max(i2.seconds - i.seconds, 1e-9));

  // Orvel::Dataspace::info: what the stub must do at the least is write the words it sends
  // and its receive buffers (mr0 = the operation, the buffer descriptor and br0 = 0: three
  // stores), store the reply's two words into the caller's record (two stores), and enter
  // the kernel (svc #0 and ret: two instructions). Seven.
  Per_op info = per_operation(rom, "rom/bench/client_bench", "ds_info", 20000);
  if (!info.ok)
    return 1;
  print("rpc.ds_info.instructions", info.instructions);
  print("rpc.ds_info.minimum", std::uint64_t{3 + 2 + 2});
  // Orvel::Log::printn of 488 bytes, one chunk, counted in 64-bit stores: save the 63
  // message registers (63), write mr0, mr1 and the 61 words of text (63), restore the 63
  // registers (63), and enter the kernel once (svc #0 and ret: two instructions). 191.
  Per_op log = per_operation(rom, "rom/bench/client_bench", "log", 2000);
  if (!log.ok)
    return 1;
  print("log.write_488.instructions", log.instructions);
  print("log.write_488.minimum", std::uint64_t{63 + 2 + 61 + 63 + 2});
  // The console stream: 4096 bytes go out as eight 488-byte pieces and one of 192.
  Per_op console = per_operation(rom, "rom/bench/vfs_bench", "console_write", 1000);
  if (!console.ok)
    return 1;
  print("vfs.console_write_4096.instructions", console.instructions);
  print("vfs.console_write_4096.ipcs", console.ipcs);
  // The memory-mapping manager: one 8 KiB anonymous mmap and its munmap (the guest's
  // warm-up round creates the pool).
  Per_op mm = per_operation(rom, "rom/tests/mmap_cases", "bench", 1000);
  if (!mm.ok)
    return 1;
  print("vfs.mmap_munmap_8k.instructions", mm.instructions);
  print("vfs.mmap_munmap_8k.ipcs", mm.ipcs);

  // The loader from its entry to the program's, for a program with the greeter's three
  // needed libraries: the same program run once through the loader and once linked
  // statically; it ends at once with one exit notification either way.
  Timed_run dyn = run_guest(rom, {}, "rom/bench/ld_entry_exit");
  Timed_run stat = run_guest(rom, {}, "rom/bench/ld_entry_exit_static");
  if (!check(dyn, "ld_entry_exit") || !check(stat, "ld_entry_exit_static"))
    return 1;
  print("loader.entry_to_program.instructions", dyn.result.instructions - stat.result.instructions);
  print("loader.entry_to_program.ipcs", dyn.result.ipcs - stat.result.ipcs);
  // One lazy binding: the first call through a jump slot (the call itself, a few
  // instructions, stays in).
  Per_op lazy = per_operation(rom, "rom/tests/ld/ld_bench", "lazy", 32);
  if (!lazy.ok)
    return 1;
  print("loader.lazy_resolve.instructions", lazy.instructions);
  // One _dl_find_hash of a defined name in a scope of a 1000-symbol library alone.
  Per_op find = per_operation(rom, "rom/tests/ld/ld_bench", "find", 1000);
  if (!find.ok)
    return 1;
  print("loader.find_hash_1000.instructions", find.instructions);

  // The greeter's chain: from the interpreter's entry to main (a breakpoint at main's first
  // instruction) and through its first puts, whose write is the first console write; next
  // to the same C program on glibc under qemu-aarch64, in the cross libraries' tree where
  // glibc searches for libc.so.6 (peers.cpp adds the figure without that search).
  Timed_run to_main = run_guest(rom, {}, "rom/bench/greeter_entry");
  Timed_run to_write = run_guest(rom, {}, "rom/bench/greeter_first_write");
  if (!stopped(to_main, "greeter_entry") || !stopped(to_write, "greeter_first_write"))
    return 1;
  print("greeter.entry_to_main.instructions", to_main.result.instructions);
  print("greeter.entry_to_main.ipcs", to_main.result.ipcs);
  print("greeter.entry_to_first_write.instructions", to_write.result.instructions);
  std::uint64_t glibc = qemu_instructions_to_main(VQ_GLIBC_GREETER_ENTRY);
  if (glibc) {
    print("glibc.entry_to_main.instructions", glibc);
    std::printf("greeter_vs_glibc.entry_to_main.ratio %.2f\n",
                double(to_main.result.instructions) / double(glibc));
  } else {
    std::fprintf(stderr, "vqbench: the glibc program did not run under qemu-aarch64\n");
  }
  // One puts of the greeter's line, with its console write.
  Timed_run p1 = run_guest(rom, {"100"}, "rom/bench/greeter_puts");
  Timed_run p2 = run_guest(rom, {"200"}, "rom/bench/greeter_puts");
  if (!stopped(p1, "greeter_puts") || !stopped(p2, "greeter_puts"))
    return 1;
  print("greeter.puts.instructions", (p2.result.instructions - p1.result.instructions + 50) / 100);
  // A free mutex locked and unlocked; one read of the monotonic clock (the loop stays in).
  Per_op mutex = per_operation(rom, "rom/bench/libc_ops", "mutex", 10000);
  Per_op clock = per_operation(rom, "rom/bench/libc_ops", "clock", 10000);
  if (!mutex.ok || !clock.ok)
    return 1;
  print("libc.mutex_lock_unlock.instructions", mutex.instructions);
  print("libc.clock_gettime.instructions", clock.instructions);
  print_libc_peers({to_main.result.instructions, mutex.instructions, clock.instructions});
  // Threads: one created and joined (every thread's instructions: the creator's, the
  // manager's and the new thread's); a contended mutex handed between two threads (per
  // hand-over); a turn passed there and back through a condition variable.
  Per_op create_join = per_operation(rom, "rom/bench/thread_bench", "create_join", 200);
  Per_op handoff = per_operation(rom, "rom/bench/thread_bench", "mutex_handoff", 1000);
  Per_op pingpong = per_operation(rom, "rom/bench/thread_bench", "cond_pingpong", 1000);
  if (!create_join.ok || !handoff.ok || !pingpong.ok)
    return 1;
  print("thread.create_join.instructions", create_join.instructions);
  print("thread.create_join.ipcs", create_join.ipcs);
  print("thread.mutex_handoff.instructions", (handoff.instructions + 1) / 2);
  print("thread.cond_pingpong.ipcs", pingpong.ipcs);
  print("thread.cond_pingpong.instructions", pingpong.instructions);
  // The same program on glibc under qemu: the difference of 11 and 211 rounds, per round.
  std::uint64_t g1 = qemu_instructions(VQ_GLIBC_THREAD_BENCH, "create_join 11");
  std::uint64_t g2 = qemu_instructions(VQ_GLIBC_THREAD_BENCH, "create_join 211");
  if (g1 && g2 > g1) {
    std::uint64_t glibc_cj = (g2 - g1 + 100) / 200;
    print("glibc.thread.create_join.instructions", glibc_cj);
    std::printf("thread_vs_glibc.create_join.ratio %.2f\n",
                double(create_join.instructions) / double(glibc_cj));
  } else {
    std::fprintf(stderr, "vqbench: the glibc thread program did not run under qemu-aarch64\n");
  }
  // A small library loaded with RTLD_NOW, one symbol looked up, unloaded again.
  Per_op dl = per_operation(rom, "rom/bench/dlopen_bench", "dlopen_dlclose", 20);
  if (!dl.ok)
    return 1;
  print("loader.dlopen_dlclose.instructions", dl.instructions);
  print("loader.dlopen_dlclose.ipcs", dl.ipcs);
  // The same program and library built for glibc, in a directory that holds the library
  // under the same relative name.
  if (std::uint64_t g = qemu_per_operation(VQ_GLIBC_DLOPEN_BENCH, VQ_GLIBC_PEER_DIR, "dlopen_dlclose", 5)) {
    print("glibc.dlopen_dlclose.instructions", g);
    std::printf("loader_vs_glibc.dlopen_dlclose.ratio %.2f\n", double(dl.instructions) / double(g));
  } else {
    std::fprintf(stderr, "vqbench: the glibc dlopen program did not run under qemu-aarch64\n");
  }
  std::fflush(stdout);
  return 0;
}
