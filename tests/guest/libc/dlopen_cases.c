/* dlopen, dlsym, dlclose, dlerror, dladdr and dlinfo on the fixture libraries of
   rom/tests/dlopen (the case as argv[1]). Every case prints what it saw; a failed check
   prints a FAIL line and makes the exit status 1. */
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "case_support.h"

#define DIR "rom/tests/dlopen/"
#define TOP DIR "libdl_top.so"
#define DEP DIR "libdl_dep.so"


int main_marker(void);

static int failures;
static const char *case_name = "";

#define CHECK(c)                                                        \
  do {                                                                  \
    if (!(c)) {                                                         \
      printf("%s FAIL line %d: %s\n", case_name, __LINE__, #c);         \
      failures++;                                                       \
    }                                                                   \
  } while (0)

typedef int (*int_fn)(void);
typedef const char *(*str_fn)(void);

static void *sym(void *h, const char *name) {
  void *p = dlsym(h, name);
  if (!p) printf("%s: no %s: %s\n", case_name, name, dlerror());
  return p;
}

/* The text of the last error, and that it is reported once. */
static const char *error_once(void) {
  static char copy[512];
  const char *e = dlerror();
  snprintf(copy, sizeof copy, "%s", e ? e : "(none)");
  if (dlerror() != NULL) {
    printf("%s FAIL: dlerror twice\n", case_name);
    failures++;
  }
  return copy;
}

struct names {
  int count;
  char text[1024];
};

static int collect(struct dl_phdr_info *info, size_t size, void *data) {
  struct names *n = data;
  (void)size;
  n->count++;
  const char *base = strrchr(info->dlpi_name, '/');
  base = base ? base + 1 : info->dlpi_name;
  size_t used = strlen(n->text);
  snprintf(n->text + used, sizeof n->text - used, "%s%s", used ? " " : "", base);
  return 0;
}

static struct names modules(void) {
  struct names n = {0, ""};
  dl_iterate_phdr(collect, &n);
  return n;
}

/* ---- scopes: local and global, the local scope's dependencies, RTLD_NEXT ---------------- */
static void case_scopes(void) {
  void *h = dlopen(TOP, RTLD_LAZY);
  CHECK(h != NULL);
  if (!h) {
    printf("%s\n", error_once());
    return;
  }
  /* A local library is not in the global scope, nor its dependency. */
  CHECK(dlsym(RTLD_DEFAULT, "top_value") == NULL);
  printf("default top_value: %s\n", error_once());
  CHECK(dlsym(RTLD_DEFAULT, "dep_value") == NULL);
  error_once();
  CHECK(dlsym(dlopen(NULL, RTLD_LAZY), "top_value") == NULL);
  error_once();
  /* Its own scope has both; its lazy call reaches the dependency. */
  int_fn top_value = (int_fn)sym(h, "top_value");
  int_fn dep_value = (int_fn)sym(h, "dep_value");
  str_fn who = (str_fn)sym(h, "who");
  str_fn next_who = (str_fn)sym(h, "next_who");
  void *(*default_sym)(const char *) = (void *(*)(const char *))sym(h, "default_sym");
  if (!top_value || !dep_value || !who || !next_who || !default_sym) return;
  printf("top_value %d dep_value %d who %s next_who %s\n", top_value(), dep_value(), who(),
         next_who());
  /* From inside the library the default scope includes its own. */
  CHECK(default_sym("top_value") == (void *)top_value);
  CHECK(default_sym("dep_value") == (void *)dep_value);
  CHECK(dlsym(h, "printf") != NULL);
  CHECK(dlsym(h, "nothing_here") == NULL);
  printf("missing: %s\n", error_once());

  /* Opened again, globally: the same handle, and now everybody sees it and its dependency. */
  void *g = dlopen(TOP, RTLD_NOW | RTLD_GLOBAL);
  CHECK(g == h);
  CHECK(dlsym(RTLD_DEFAULT, "top_value") == (void *)top_value);
  CHECK(dlsym(RTLD_DEFAULT, "dep_value") == (void *)dep_value);
  /* The global scope through dlopen(NULL). */
  CHECK(dlsym(dlopen(NULL, RTLD_NOW), "top_value") == (void *)top_value);
  CHECK(dlclose(g) == 0);
  CHECK(dlopen(TOP, RTLD_LAZY | RTLD_NOLOAD) == h);
  CHECK(dlclose(h) == 0);
  printf("closing\n");
  CHECK(dlclose(h) == 0);
  CHECK(dlopen(TOP, RTLD_LAZY | RTLD_NOLOAD) == NULL);
  CHECK(dlopen(DEP, RTLD_LAZY | RTLD_NOLOAD) == NULL);
  printf("scopes done\n");
}

/* ---- reference counts ---------------------------------------------------------------- */
static void case_refs(void) {
  /* The dependency opened first stays when the library that needs it goes. */
  void *dep = dlopen(DEP, RTLD_NOW);
  void *top = dlopen(TOP, RTLD_NOW);
  CHECK(dep && top);
  printf("closing top\n");
  CHECK(dlclose(top) == 0);
  CHECK(dlopen(TOP, RTLD_LAZY | RTLD_NOLOAD) == NULL);
  CHECK(dlopen(DEP, RTLD_LAZY | RTLD_NOLOAD) == dep);
  CHECK(dlclose(dep) == 0);
  printf("closing dep\n");
  CHECK(dlclose(dep) == 0);
  CHECK(dlopen(DEP, RTLD_LAZY | RTLD_NOLOAD) == NULL);

  /* A library of the program's start-up is found, counted, and never unloaded. */
  void *libc = dlopen("libc.so", RTLD_LAZY);
  CHECK(libc != NULL);
  CHECK(dlsym(libc, "printf") != NULL);
  CHECK(dlclose(libc) == 0);
  CHECK(dlclose(libc) == 0);
  CHECK(dlopen("libc.so", RTLD_LAZY | RTLD_NOLOAD) == libc);
  printf("libc still here\n");

  /* Cycles give back every slot, heap byte and module. */
  void *w = dlopen(TOP, RTLD_LAZY);
  dlclose(w);
  int slots = free_slots();
  size_t heap = mallinfo().uordblks;
  int count = modules().count;
  for (int i = 0; i < 3; i++) {
    void *a = dlopen(TOP, RTLD_LAZY);
    void *b = dlopen(DEP, RTLD_NOW);
    CHECK(a && b);
    if (a) CHECK(((int_fn)dlsym(a, "top_value"))() == 42);
    dlclose(a);
    dlclose(b);
  }
  CHECK(free_slots() == slots);
  CHECK(mallinfo().uordblks == heap);
  CHECK(modules().count == count);

  int bogus;
  CHECK(dlclose(&bogus) == -1);
  printf("bogus: %s\n", strstr(error_once(), "dlclose: invalid handle") ? "invalid handle" : "?");
  printf("refs done\n");
}

/* ---- failures leave nothing behind ------------------------------------------------------ */
static void case_fail(void) {
  static const struct {
    const char *path;
    int mode;
  } cases[] = {
      {DIR "libdl_missing.so", RTLD_LAZY},
      {DIR "libdl_lost.so", RTLD_LAZY},
      {DIR "libdl_undef.so", RTLD_NOW},
      {DIR "libdl_undef_data.so", RTLD_LAZY},
      {DIR "not_elf.so", RTLD_LAZY},
      {TOP, 0},
  };
  /* Warm up: what the first load keeps for good. */
  dlclose(dlopen(TOP, RTLD_LAZY));
  int slots = free_slots();
  size_t heap = mallinfo().uordblks;
  struct names before = modules();
  printf("fail begin\n");
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    void *h = dlopen(cases[i].path, cases[i].mode);
    CHECK(h == NULL);
    printf("%s\n", error_once());
    CHECK(free_slots() == slots);
    CHECK(mallinfo().uordblks == heap);
    struct names now = modules();
    CHECK(now.count == before.count && strcmp(now.text, before.text) == 0);
  }
  printf("fail end\n");
  /* A library that failed loads afterwards, and the failure left nothing it could trip on. */
  void *h = dlopen(TOP, RTLD_NOW);
  CHECK(h && ((int_fn)dlsym(h, "top_value"))() == 42);
  dlclose(h);
  CHECK(free_slots() == slots);
  CHECK(mallinfo().uordblks == heap);
  printf("fail done\n");
}

/* ---- damaged libraries: refused, and gone without a trace -------------------------------- */
/* The paths (argv[2] on) name damaged copies of libdl_top.so. Each dlopen fails with the
   loader's text (one line per case, its lines joined by " / "), the program goes on,
   nothing of the copy stays loaded or listed, and a good library opens and works
   afterwards. A path with a leading '+' is a copy whose damage only its lookups see: it
   opens, and a lookup of its own function finds nothing. */
static int case_argc;
static char **case_argv;

static void print_joined(const char *path, const char *text) {
  printf("%s: ", path);
  for (const char *p = text; *p; p++) {
    if (*p == '\n')
      printf(" / ");
    else
      putchar(*p);
  }
  printf("\n");
}

static void case_damaged(void) {
  dlclose(dlopen(TOP, RTLD_LAZY));
  int slots = free_slots();
  size_t heap = mallinfo().uordblks;
  struct names before = modules();
  printf("damaged begin\n");
  for (int i = 2; i < case_argc; i++) {
    const int opens = case_argv[i][0] == '+';
    const char *path = case_argv[i] + opens;
    void *h = dlopen(path, RTLD_NOW);
    CHECK((h != NULL) == opens);
    if (h) {
      void *f = dlsym(h, "top_value");
      CHECK(f == NULL);
      print_joined(path, f ? "found top_value" : error_once());
      dlclose(h);
    } else {
      print_joined(path, error_once());
    }
    CHECK(free_slots() == slots);
    CHECK(mallinfo().uordblks == heap);
    struct names now = modules();
    CHECK(now.count == before.count && strcmp(now.text, before.text) == 0);
  }
  printf("damaged end\n");
  void *h = dlopen(TOP, RTLD_NOW);
  CHECK(h && ((int_fn)dlsym(h, "top_value"))() == 42);
  dlclose(h);
  CHECK(free_slots() == slots);
  CHECK(mallinfo().uordblks == heap);
  printf("damaged done\n");
}

/* ---- RTLD_NOW on a library loaded lazily before ------------------------------------------ */
static void case_now_later(void) {
  /* Its call to a function nobody defines waits in a jump slot: now that must be bound. */
  void *u = dlopen(DIR "libdl_undef.so", RTLD_LAZY);
  CHECK(u != NULL);
  CHECK(dlopen(DIR "libdl_undef.so", RTLD_NOW) == NULL);
  printf("%s\n", error_once());
  /* Still loaded, with the one reference it had. */
  CHECK(dlopen(DIR "libdl_undef.so", RTLD_LAZY | RTLD_NOLOAD) == u);
  CHECK(dlclose(u) == 0);
  CHECK(dlclose(u) == 0);
  CHECK(dlopen(DIR "libdl_undef.so", RTLD_LAZY | RTLD_NOLOAD) == NULL);

  /* One whose slots can all be bound: the same handle, and it works. */
  void *h = dlopen(TOP, RTLD_LAZY);
  CHECK(h != NULL && dlopen(TOP, RTLD_NOW) == h);
  if (h) CHECK(((int_fn)dlsym(h, "top_value"))() == 42);
  CHECK(dlclose(h) == 0);
  CHECK(dlclose(h) == 0);
  printf("now_later done\n");
}

/* ---- thread-local storage of libraries loaded later -------------------------------------- */
static void tls_one(const char *path) {
  void *h = dlopen(path, RTLD_LAZY);
  CHECK(h != NULL);
  if (!h) return;
  int *var = (int *)sym(h, "tls_counter");
  int *(*addr)(void) = (int *(*)(void))sym(h, "tls_addr");
  int_fn bump = (int_fn)sym(h, "tls_bump");
  if (!var || !addr || !bump) return;
  size_t modid = 0;
  void *block = NULL;
  CHECK(dlinfo(h, RTLD_DI_TLS_MODID, &modid) == 0);
  CHECK(var == addr());
  int first = *var;
  int bumped = bump();
  CHECK(dlinfo(h, RTLD_DI_TLS_DATA, &block) == 0);
  printf("%s: first %d bumped %d seen %d modid %d offset %ld pad %d\n", strrchr(path, '/') + 1,
         first, bumped, *var, (int)modid, (long)((char *)var - (char *)block),
         ((char *)block)[0]);
  CHECK(dlclose(h) == 0);
}

static void case_tls(void) {
  int slots = free_slots();
  size_t heap = 0;
  for (int round = 0; round < 2; round++) {
    tls_one(DIR "libdl_tls.so");
    tls_one(DIR "libdl_tls_trad.so");
    /* The second round gives back all it takes, the descriptor records too. */
    if (round == 0) heap = mallinfo().uordblks;
  }
  CHECK(mallinfo().uordblks == heap);
  /* Both at once: two module indices, each variable its own. */
  void *a = dlopen(DIR "libdl_tls.so", RTLD_NOW);
  void *b = dlopen(DIR "libdl_tls_trad.so", RTLD_NOW);
  size_t ma = 0, mb = 0;
  dlinfo(a, RTLD_DI_TLS_MODID, &ma);
  dlinfo(b, RTLD_DI_TLS_MODID, &mb);
  CHECK(ma != mb && ma && mb);
  int *va = (int *)dlsym(a, "tls_counter"), *vb = (int *)dlsym(b, "tls_counter");
  ((int_fn)dlsym(a, "tls_bump"))();
  printf("both: modid %d %d values %d %d\n", (int)ma, (int)mb, *va, *vb);
  dlclose(b);
  dlclose(a);
  CHECK(free_slots() == slots);
  printf("tls done\n");
}

/* ---- thread-local storage of libraries loaded later, in several threads ------------------- */
static const char *const tls_paths[2] = {DIR "libdl_tls.so", DIR "libdl_tls_trad.so"};
static void *tls_libs[2];
static int *tls_of_main[2];
static sem_t tls_go, tls_done;
static int tls_quiet;

/* The calling thread's variable in both libraries: its own, fresh from the image, the same
   through dlsym and through the library's own access. */
static void tls_look(const char *who) {
  for (int i = 0; i < 2; i++) {
    int *var = (int *)dlsym(tls_libs[i], "tls_counter");
    int *(*addr)(void) = (int *(*)(void))dlsym(tls_libs[i], "tls_addr");
    int_fn bump = (int_fn)dlsym(tls_libs[i], "tls_bump");
    if (!var || !addr || !bump) {
      CHECK(0);
      continue;
    }
    CHECK(var == addr());
    CHECK(var != tls_of_main[i]);
    int first = *var;
    int bumped = bump();
    CHECK(var == addr());
    if (!tls_quiet || first != 5 || bumped != 6)
      printf("%s %s: first %d bumped %d\n", who, strrchr(tls_paths[i], '/') + 1, first, bumped);
  }
}

static void tls_open_both(void) {
  for (int i = 0; i < 2; i++) {
    tls_libs[i] = dlopen(tls_paths[i], i ? RTLD_LAZY : RTLD_NOW);
    CHECK(tls_libs[i] != NULL);
    if (!tls_libs[i]) continue;
    ((int_fn)dlsym(tls_libs[i], "tls_bump"))();
    tls_of_main[i] = ((int *(*)(void))dlsym(tls_libs[i], "tls_addr"))();
  }
}

static void tls_close_both(void) {
  for (int i = 1; i >= 0; i--)
    if (tls_libs[i]) CHECK(dlclose(tls_libs[i]) == 0);
}

/* A thread that exists before the libraries are loaded, and again after they were unloaded
   and loaded anew (the same module indices, new generations). */
static void *tls_early(void *arg) {
  (void)arg;
  for (int round = 0; round < 2; round++) {
    sem_wait(&tls_go);
    tls_look(round ? "early again" : "early");
    sem_post(&tls_done);
  }
  return NULL;
}

static void *tls_late(void *arg) {
  (void)arg;
  tls_look("late");
  return NULL;
}

/* One round: the early thread, the late one, the early one again after a reload. */
static void tls_threads_round(void) {
  sem_init(&tls_go, 0, 0);
  sem_init(&tls_done, 0, 0);
  pthread_t early, late;
  CHECK(pthread_create(&early, NULL, tls_early, NULL) == 0);
  tls_open_both();
  sem_post(&tls_go);
  sem_wait(&tls_done);
  CHECK(pthread_create(&late, NULL, tls_late, NULL) == 0);
  CHECK(pthread_join(late, NULL) == 0);
  /* The main thread's values stayed its own. */
  for (int i = 0; i < 2; i++) CHECK(*tls_of_main[i] == 6);
  tls_close_both();
  tls_open_both();
  sem_post(&tls_go);
  sem_wait(&tls_done);
  CHECK(pthread_join(early, NULL) == 0);
  tls_close_both();
}

static void case_tls_threads(void) {
  /* The first round keeps for good what the first loads, threads and waits keep; the
     second gives back everything it took. */
  tls_threads_round();
  int slots = free_slots();
  size_t heap = mallinfo().uordblks;
  tls_quiet = 1;
  tls_threads_round();
  CHECK(free_slots() == slots);
  CHECK(mallinfo().uordblks == heap);
  printf("tls_threads done\n");
}

/* ---- lazy binding in one thread while another changes the global scope ------------------- */
static volatile int race_done;
static int race_rounds, race_sums_wrong;

static void *race_binder(void *arg) {
  (void)arg;
  for (int i = 0; i < 100; i++) {
    void *h = dlopen(DIR "libdl_lazy.so", RTLD_LAZY);
    CHECK(h != NULL);
    if (!h) break;
    if (((int_fn)dlsym(h, "lazy_sum"))() != 64) race_sums_wrong++;
    CHECK(dlclose(h) == 0);
    race_rounds++;
  }
  race_done = 1;
  return NULL;
}

static void case_race(void) {
  int changes = 0;
  pthread_t t;
  CHECK(pthread_create(&t, NULL, race_binder, NULL) == 0);
  /* Each round grows the global scope by a library or shrinks it again. */
  void *g = NULL;
  while (!race_done) {
    if (g) {
      CHECK(dlclose(g) == 0);
      g = NULL;
    } else {
      g = dlopen(DIR "libdl_tls.so", RTLD_LAZY | RTLD_GLOBAL);
      CHECK(g != NULL);
    }
    changes++;
    /* sched_yield keeps the processor here (a receive with zero timeout): sleep a little
       (a quarter of a time slice of virtual time), so that the binder runs meanwhile and each
       change falls at another point of its loading, binding and unloading. */
    usleep(5);
  }
  if (g) CHECK(dlclose(g) == 0);
  CHECK(pthread_join(t, NULL) == 0);
  CHECK(changes > 50);
  printf("race: rounds %d wrong sums %d\n", race_rounds, race_sums_wrong);
}

/* ---- the module list, dladdr and dlinfo ---------------------------------------------------- */
static void case_iterate(void) {
  struct names before = modules();
  printf("before: %s\n", before.text);
  void *h = dlopen(TOP, RTLD_LAZY);
  printf("open: %s\n", modules().text);
  int_fn top_value = (int_fn)sym(h, "top_value");
  Dl_info info;
  CHECK(dladdr((void *)top_value, &info) != 0);
  printf("dladdr: %s %s exact %d\n", info.dli_fname, info.dli_sname,
         info.dli_saddr == (void *)top_value);
  CHECK(dladdr((char *)top_value + 4, &info) != 0);
  printf("inside: %s\n", info.dli_sname);
  CHECK(dladdr((void *)main_marker, &info) != 0);
  printf("program: %s %s\n", info.dli_fname, info.dli_sname);
  CHECK(dladdr((void *)0x10, &info) == 0);
  struct link_map *lm = NULL;
  CHECK(dlinfo(h, RTLD_DI_LINKMAP, &lm) == 0);
  CHECK(lm && strcmp(lm->l_name, TOP) == 0);
  CHECK(dladdr((void *)top_value, &info) != 0);
  CHECK(lm && (void *)lm->l_addr == info.dli_fbase);
  char origin[256];
  CHECK(dlinfo(h, RTLD_DI_ORIGIN, origin) == 0);
  printf("origin: %s\n", origin);
  CHECK(dlinfo(h, 12345, origin) == -1);
  printf("dlinfo: %s\n", error_once());
  CHECK(dlclose(h) == 0);
  CHECK(dladdr((void *)top_value, &info) == 0);
  struct names after = modules();
  printf("after: %s\n", after.text);
  CHECK(strcmp(after.text, before.text) == 0);
}

/* ---- libraries that stay, and finalisers at exit -------------------------------------------- */
static void case_exit(void) {
  void *n = dlopen(DIR "libdl_nodelete.so", RTLD_LAZY);
  CHECK(((int_fn)dlsym(n, "bump"))() == 1);
  CHECK(dlclose(n) == 0);
  void *again = dlopen(DIR "libdl_nodelete.so", RTLD_LAZY | RTLD_NOLOAD);
  CHECK(again == n);
  CHECK(((int_fn)dlsym(n, "bump"))() == 2);
  /* RTLD_NODELETE keeps one that would go. */
  void *dep = dlopen(DEP, RTLD_LAZY | RTLD_NODELETE);
  CHECK(dlclose(dep) == 0);
  CHECK(dlopen(DEP, RTLD_LAZY | RTLD_NOLOAD) == dep);
  /* Still open at exit: finalised there, the last opened first. */
  void *top = dlopen(TOP, RTLD_LAZY);
  CHECK(top != NULL);
  printf("main returns\n");
}

int main(int argc, char **argv) {
  static const struct {
    const char *name;
    void (*fn)(void);
  } cases[] = {
      {"scopes", case_scopes}, {"refs", case_refs}, {"fail", case_fail},
      {"tls", case_tls},       {"iterate", case_iterate}, {"exit", case_exit},
      {"tls_threads", case_tls_threads}, {"race", case_race}, {"now_later", case_now_later},
      {"damaged", case_damaged},
  };
  if (argc < 2) return 2;
  case_argc = argc;
  case_argv = argv;
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    if (strcmp(argv[1], cases[i].name) != 0) continue;
    case_name = cases[i].name;
    cases[i].fn();
    return failures ? 1 : 0;
  }
  printf("unknown case %s\n", argv[1]);
  return 2;
}

int main_marker(void) { return 0; }
