// Workloads for the benchmark of the VFS core:
//   console_write N   N writev calls of 4096 bytes on a console stream
#include "rt/vqrt.h"

#include <orvel/util/cap_alloc.h>
#include <vq/orvel_vfs/log_stream.h>

namespace {

char text[4096];

unsigned long parse_count(char const* s) {
  unsigned long n = 0;
  for (; *s >= '0' && *s <= '9'; ++s)
    n = n * 10 + unsigned(*s - '0');
  return n;
}

}  // namespace

extern "C" int main(int argc, char** argv, char**) {
  if (argc < 3 || strcmp(argv[1], "console_write")) {
    vqrt_print("usage: vfs_bench console_write COUNT\n");
    return 2;
  }
  unsigned long n = parse_count(argv[2]);
  orvel_util_loader_cap_alloc_init(vqrt_env);
  static Orvel::Vfs::Log_stream console(vqrt_env->log, vqrt_env->factory);
  memset(text, 'x', sizeof text);
  struct iovec iov = {text, sizeof text};
  for (unsigned long i = 0; i < n; ++i)
    if (console.writev(&iov, 1) != long(sizeof text))
      return 1;
  return 0;
}
