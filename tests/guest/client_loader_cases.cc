// The loader's set of the client (orvel_client_loader) on its own: linked without the C
// library, the utility library or any sleep. One case per run.
//   retry  the query that retries at once (servers ns1: always -11; ns2: -11 three times)
//   real   memory allocator, dataspace, region manager and log of the simulated platform
#include "rt/vqrt.h"

#include <orvel/dataspace.hpp>
#include <orvel/log.hpp>
#include <orvel/mem_alloc.hpp>
#include <orvel/namespace.hpp>
#include <orvel/rm.hpp>
#include <orvel/util/cap_alloc.h>

namespace {

using Sel = Vq::Cap<void>;

Sel slot() { return __rtld_orvel_virt_cap_alloc->alloc(); }

int case_retry() {
  Orvel::Namespace ns1(vqrt_named_cap("ns1")), ns2(vqrt_named_cap("ns2"));
  Sel t = slot();
  vqrt_printf("== l25\n");
  vqrt_printf("l25 %ld\n", ns1.query_no_sleep("x", 1, t, 25));
  vqrt_printf("== ldefault\n");
  vqrt_printf("ldefault %ld\n", ns2.query_no_sleep("y", 1, t));
  return 0;
}

int case_real() {
  Vq::Cap<Orvel::Dataspace> ds = Vq::cap_cast<Orvel::Dataspace>(slot());
  long r = Orvel::Mem_alloc(vqrt_env->mem_alloc).alloc(0x10000, ds);
  vqrt_printf("alloc %ld size %lx\n", r, Orvel::Dataspace(ds).size());
  Orvel::Rm rm(vqrt_env->rm);
  unsigned long start = 0;
  r = rm.attach(&start, 0x10000, Orvel::Rm::F::Search_addr | Orvel::Rm::F::Eager_map | Orvel::Rm::F::RW, ds, 0, 16);
  vqrt_printf("attach %ld aligned=%d\n", r, start && !(start & 0xffff));
  volatile unsigned long* p = reinterpret_cast<unsigned long*>(start);
  p[0] = 0x1234;
  p[0x1fff] = 0x5678;
  vqrt_printf("memory %lx %lx\n", p[0], p[0x1fff]);
  Vq::Cap<Orvel::Dataspace> back;
  int d = rm.detach(start, 0x10000, &back, Vq::Cap<Vq::Task>(VQ_BASE_TASK_CAP));
  vqrt_printf("detach %d same-ds=%d\n", d, back == ds);
  Orvel::Log(vqrt_env->log).print("printed by the loader's log client\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv, char**) {
  orvel_util_loader_cap_alloc_init(vqrt_env);
  if (argc == 2 && !strcmp(argv[1], "retry"))
    return case_retry();
  if (argc == 2 && !strcmp(argv[1], "real"))
    return case_real();
  vqrt_printf("usage: client_loader_cases retry|real\n");
  return 2;
}
