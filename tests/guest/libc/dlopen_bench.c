/* The dlopen figure for make bench: `dlopen_dlclose N` loads a small library with
   RTLD_NOW, finds one function in it and unloads it again, N times. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc < 3 || strcmp(argv[1], "dlopen_dlclose") != 0) {
    printf("usage: dlopen_bench dlopen_dlclose N\n");
    return 2;
  }
  long n = strtol(argv[2], NULL, 10);
  for (long i = 0; i < n; i++) {
    void *h = dlopen("rom/tests/dlopen/libdl_bench.so", RTLD_NOW);
    int (*f)(void) = h ? (int (*)(void))dlsym(h, "bench_value") : NULL;
    if (!f || f() != 1 || dlclose(h) != 0) {
      printf("dlopen_bench: %s\n", dlerror());
      return 1;
    }
  }
  return 0;
}
