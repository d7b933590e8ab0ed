/* Needs libdl_dep.so: its calls into it are bound lazily, and it defines `who` again. */
#include <dlfcn.h>
#include <stdio.h>

int dep_value(void);

const char *who(void) { return "top"; }

int top_value(void) { return dep_value() * 6; }

/* The definition of `who` that comes after this library. */
const char *next_who(void) {
  const char *(*f)(void) = (const char *(*)(void))dlsym(RTLD_NEXT, "who");
  return f ? f() : "none";
}

/* What the global scope gives this library for a name (not a tail call: dlsym must see
   this library as its caller). */
void *default_sym(const char *name) {
  void *volatile p = dlsym(RTLD_DEFAULT, name);
  return p;
}

__attribute__((constructor)) static void init(void) { printf("init top\n"); }
__attribute__((destructor)) static void fini(void) { printf("fini top\n"); }
