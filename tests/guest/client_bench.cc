// Workloads for the client's per-operation instruction counts (bench/vqbench.cpp):
//   ds_info N   N info round trips on a dataspace from the memory allocator
//   log N       N prints of 488 bytes to the environment's log
// The benchmark runs each with N and 2N and takes the difference.
#include "rt/vqrt.h"

#include <orvel/dataspace.hpp>
#include <orvel/log.hpp>
#include <orvel/mem_alloc.hpp>

namespace {

unsigned long parse_count(char const* s) {
  unsigned long n = 0;
  for (; *s >= '0' && *s <= '9'; ++s)
    n = n * 10 + (unsigned long)(*s - '0');
  return n;
}

int bench_ds_info(unsigned long n) {
  Orvel::Dataspace ds(vq_cap_of_slot(vqrt_env->first_free_cap));
  long r = Orvel::Mem_alloc(vqrt_env->mem_alloc).alloc(0x10000, ds);
  if (r < 0) {
    vqrt_printf("alloc %ld\n", r);
    return 1;
  }
  unsigned long bad = 0;
  Orvel::Dataspace::Stats st;
  for (unsigned long i = 0; i < n; ++i)
    if (ds.info(&st) < 0 || st.size != 0x10000)
      ++bad;
  return bad != 0;
}

int bench_log(unsigned long n) {
  static char text[488];
  for (unsigned i = 0; i < sizeof text; ++i)
    text[i] = i % 64 == 63 ? '\n' : char('a' + i % 26);
  Orvel::Log log(vqrt_env->log);
  for (unsigned long i = 0; i < n; ++i)
    log.printn(text, sizeof text);
  return 0;
}

}  // namespace

int main(int argc, char** argv, char**) {
  if (argc != 3) {
    vqrt_print("usage: client_bench ds_info|log COUNT\n");
    return 2;
  }
  unsigned long n = parse_count(argv[2]);
  if (!strcmp(argv[1], "ds_info"))
    return bench_ds_info(n);
  if (!strcmp(argv[1], "log"))
    return bench_log(n);
  vqrt_printf("no workload %s\n", argv[1]);
  return 2;
}
