// The simulator's compute speed next to qemu-user's: one pure-compute C program
// (tests/guest/libc/bench/compute.c), built for this runtime and, with the same flags,
// statically for glibc, run by vqrun (virtual clock) and by qemu-aarch64 in turns on one
// host core; the ratio of the median wall times. Both runs must print the same checksum.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sched.h>

namespace {

constexpr int pairs = 5;
// Rounds of the program: eight, its default, are about 1.8 G guest instructions and some
// 4 s of host time each way; fewer would let vqrun's fixed start-up (about 0.25 s: the
// recompiler's set-up and the host's dynamic linking) weigh more than it does in real use.
constexpr char const* rounds = "8";

struct Run {
  bool ok = false;
  double seconds = 0;
  std::string output;
};

Run timed(std::string const& cmd) {
  Run r;
  auto start = std::chrono::steady_clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p)
    return r;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p))
    r.output += buf;
  int status = pclose(p);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.ok = status == 0;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `taskset -c N ` for the first core this process may run on, if taskset is there.
std::string pinning() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0 || std::system("taskset -V >/dev/null 2>&1") != 0)
    return "";
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set))
      return "taskset -c " + std::to_string(c) + " ";
  return "";
}

}  // namespace

// Prints sim.compute_vs_qemu.{vqrun_seconds,qemu_seconds,ratio}; false if a run failed or
// the two disagree.
bool compute_vs_qemu(std::string const& rom) {
  std::string pin = pinning();
  std::string vq = pin + VQ_VQRUN + " --clock virtual --rom " + rom + " rom/bench/compute " + rounds;
  std::string qemu = pin + "qemu-aarch64 " VQ_GLIBC_COMPUTE " " + rounds;
  std::vector<double> vq_s, qemu_s;
  for (int i = 0; i < pairs; ++i) {
    Run a = timed(vq), b = timed(qemu);
    if (!a.ok || !b.ok || a.output != b.output || a.output.find("sorted 1 ") == std::string::npos) {
      std::fprintf(stderr, "vqbench: the compute program failed or disagreed:\nvqrun: %sqemu: %s", a.output.c_str(),
                   b.output.c_str());
      return false;
    }
    vq_s.push_back(a.seconds);
    qemu_s.push_back(b.seconds);
  }
  double v = median(vq_s), q = median(qemu_s);
  std::printf("sim.compute_vs_qemu.vqrun_seconds %.3f\n", v);
  std::printf("sim.compute_vs_qemu.qemu_seconds %.3f\n", q);
  std::printf("sim.compute_vs_qemu.ratio %.2f\n", v / q);
  return true;
}
