/* Loader figures: `find N` looks a symbol of the 1000-function library up N times in a scope
   of that library alone; `lazy N` calls N functions of it for the first time, each through
   a jump slot that the loader binds on that call. */
#include "rt/vqrt.h"
#include <ldso/dl_core.h>

int fx_call_first(int n);

static int ends_with(const char *s, const char *tail) {
  size_t n = strlen(s), t = strlen(tail);
  return n >= t && !strcmp(s + n - t, tail);
}

static long number(const char *s) {
  long v = 0;
  while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
  return v;
}

int main(int argc, char **argv, char **envp) {
  (void)envp;
  if (argc < 3) return 2;
  long n = number(argv[2]);
  if (!strcmp(argv[1], "find")) {
    dl_module *lib = 0;
    for (dl_module *m = _dl_loaded_modules; m; m = m->next)
      if (ends_with(m->name, "libfx_bench.so")) lib = m;
    if (!lib) return 3;
    dl_scope scope = {&lib, 1, 0};
    for (long i = 0; i < n; ++i) {
      dl_sym_ref ref = {0, 0};
      if (!_dl_find_hash("bench_f999", &scope, 0, 0, &ref)) return 4;
    }
    return 0;
  }
  if (!strcmp(argv[1], "lazy")) return fx_call_first((int)n) == (int)(n * (n - 1) / 2) ? 0 : 5;
  return 2;
}
