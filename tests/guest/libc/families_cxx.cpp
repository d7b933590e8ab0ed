// The client classes and diagnostic channels, as C++ code on libc.so uses them: a file of the
// rom namespace found through the environment's name space and read as a dataspace, a slot
// from the counting allocator, the log, and the debug and error channels.
#include <orvel/dataspace.hpp>
#include <orvel/log.hpp>
#include <orvel/namespace.hpp>
#include <orvel/util/counting_cap_alloc.hpp>
#include <orvel/util/debug.hpp>
#include <orvel/util/env_ns.hpp>
#include <stdio.h>
#include <vq/sys/env.h>

extern "C" orvel_env_record *orvel_global_env;

static char const path[] = "rom/tests/libc/families_cxx";

int main() {
  Orvel::Util::Env_ns ns(&Orvel::Util::cap_alloc, orvel_global_env);
  Vq::Cap<void> file = ns.query(path, sizeof path - 1);
  unsigned long size = Orvel::Dataspace(file.cap()).size();
  printf("classes %d %d\n", file.is_valid(), size > 4096);
  Orvel::Util::cap_alloc.free(file, VQ_BASE_TASK_CAP);

  Orvel::Log(orvel_global_env->log).print("class log line\n");

  Orvel::Util::Dbg dbg(2, "families", "cxx");
  dbg.printf("not shown while the level is 1\n");
  Orvel::Util::Dbg::level = 3;
  dbg.printf("shown %d\n", 3);
  Orvel::Util::Dbg(1, "plain").printf("one component\n");
  int n = Orvel::Util::Err(Orvel::Util::Err::Fatal, "families").printf("counted %s\n", "this");
  printf("err counted %d\n", n);
  return 0;
}
