/* Thread-locals of the program (local-exec) and of three libraries (initial-exec,
   general-dynamic, descriptors), each reached through every access model that can name it:
   all paths must agree on the address, see the image's initial value, read back what any
   other path wrote, and find zero-initialised blocks zero. The descriptors of libtlsx_desc
   are shown before and after their first use. */
#include "tls_probe.h"

__thread int prog_x = 5;
__thread char prog_zero[48];
extern __thread int ie_val, gd_val, desc_val;

int *ie_own(void), *ie_prog_x(void);
long *ie_zero_block(void);
int *gd_own(void), *gd_prog_x(void), *gd_ie_val(void), *gd_desc_val(void);
char *gd_zero_block(void);
int *desc_own(void), *desc_hidden_addr(void), *desc_prog_x(void), *desc_ie_val(void),
    *desc_gd_val(void);
long *desc_zero_block(void);

/* The program's own paths: local-exec for its variable, initial-exec for the libraries'. */
static int *le_prog_x(void) { return &prog_x; }
static int *ie_ie_val(void) { return &ie_val; }
static int *ie_gd_val(void) { return &gd_val; }
static int *ie_desc_val(void) { return &desc_val; }

typedef int *(*access_fn)(void);
typedef struct {
  const char *name;
  int init;
  int npaths;
  const char *how[4];
  access_fn path[4];
} var_case;

static const var_case cases[] = {
    {"prog_x", 5, 4, {"le", "ie", "gd", "desc"}, {le_prog_x, ie_prog_x, gd_prog_x, desc_prog_x}},
    {"ie_val", 11, 4, {"prog-ie", "ie", "gd", "desc"}, {ie_ie_val, ie_own, gd_ie_val, desc_ie_val}},
    {"gd_val", 22, 3, {"prog-ie", "gd", "desc"}, {ie_gd_val, gd_own, desc_gd_val}},
    {"desc_val", 33, 3, {"prog-ie", "desc", "gd"}, {ie_desc_val, desc_own, gd_desc_val}},
    {"desc_hidden", 44, 1, {"desc"}, {desc_hidden_addr}},
};

static void check(const var_case *c) {
  int *a0 = c->path[0]();
  vqrt_printf("%s: init=%d", c->name, *a0);
  for (int i = 1; i < c->npaths; ++i)
    if (c->path[i]() != a0)
      vqrt_printf(" %s=%p!=%s=%p", c->how[i], (void *)c->path[i](), c->how[0], (void *)a0);
  /* Written through each path, read back through every other. */
  int rw = 1;
  for (int w = 0; w < c->npaths; ++w) {
    *c->path[w]() = 100 + w;
    for (int r = 0; r < c->npaths; ++r)
      if (*c->path[r]() != 100 + w) {
        vqrt_printf(" %s-wrote-%s-read=%d", c->how[w], c->how[r], *c->path[r]());
        rw = 0;
      }
  }
  vqrt_printf(" paths=%d rw=%s\n", c->npaths, rw ? "ok" : "wrong");
}

static int all_zero(const void *p, unsigned long n) {
  const unsigned char *b = p;
  for (unsigned long i = 0; i < n; ++i)
    if (b[i])
      return 0;
  return 1;
}

int main(int argc, char **argv, char **envp) {
  (void)argc, (void)argv, (void)envp;
  probe_layout();
  dl_module *desc = probe_module("rom/libtlsx_desc.so");
  probe_var vars[] = {{"prog_x", &prog_x},           {"ie_val", &ie_val},
                      {"gd_val", &gd_val},           {"desc_val", &desc_val},
                      {"desc_hidden", 0},            {"desc_zero", 0}};
  probe_descriptors("before", desc, vars, 6);
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    check(&cases[i]);
  vqrt_printf("zero: prog=%d ie=%d gd=%d desc=%d\n", all_zero(prog_zero, sizeof prog_zero),
              all_zero(ie_zero_block(), 6 * sizeof(long)), all_zero(gd_zero_block(), 40),
              all_zero(desc_zero_block(), 5 * sizeof(long)));
  vars[4].addr = desc_hidden_addr();
  vars[5].addr = desc_zero_block();
  probe_descriptors("after", desc, vars, 6);
  vqrt_printf("relro %s size=%lu\n", _dl_loaded_modules->name, _dl_loaded_modules->relro_size);
  return 0;
}
