/* Start-up and exit of programs on our C library. argv[1] picks the case:
   exit       exit(3) after atexit, the finalisation array, DT_FINI and a library's finaliser,
              with a stdio line still buffered
   _exit      _exit(-1)
   abort      abort() with a buffered line and an atexit handler pending
   stack_chk, chk_fail, smash   the failure messages, then the stall
   phdr       dl_iterate_phdr stopped by the callback's result
   find       _dl_find_object inside the program's text and outside every module
   caps       the capability slots after start-up
   banner     __libc_main, libc's entry when it is run as a program
   Markers go out with write() so that their order against buffered stdio is visible. */
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "start_lib.h"

/* What the loader and libc give programs (not in this C library's headers). */
struct phdr_info {
  uint64_t addr;
  const char *name;
  const Elf64_Phdr *phdr;
  uint16_t phnum;
};
int dl_iterate_phdr(int (*cb)(struct phdr_info *, size_t, void *), void *data);
struct find_result {
  uint64_t flags;
  void *map_start, *map_end, *link_map, *eh_frame;
};
int _dl_find_object(void *pc, struct find_result *result);
void __stack_chk_fail(void);
void __chk_fail(void);
void __stack_smash_handler(const char *func);
void __libc_main(void);

struct env_record {
  uint64_t caps[8];
  uint64_t first_free_cap;
};
extern struct env_record *orvel_global_env;

static void say(const char *s) { write(1, s, strlen(s)); }

static int announce;

static void at_exit_handler(void) { say("atexit\n"); }

__attribute__((destructor)) static void fini_array_entry(void) {
  if (announce) say("fini_array\n");
}

/* The program's DT_FINI (the crt's _fini is redirected here at link time). */
void __wrap__fini(void) {
  if (announce) say("DT_FINI\n");
}

static int case_exit(void) {
  announce = 1;
  start_lib_announce();
  atexit(at_exit_handler);
  printf("buffered");
  exit(3);
}

static int case_abort(void) {
  atexit(at_exit_handler);
  announce = 1;
  printf("buffered");
  abort();
}

struct walk {
  int calls;
  int stop_at;
};

static int walk_cb(struct phdr_info *info, size_t size, void *data) {
  struct walk *w = data;
  ++w->calls;
  printf("module %d: size %zu name '%s' phnum %u\n", w->calls, size, info->name, info->phnum);
  return w->calls == w->stop_at ? 7 : 0;
}

static int case_phdr(void) {
  struct walk all = {0, 0};
  printf("whole walk: %d\n", dl_iterate_phdr(walk_cb, &all));
  struct walk w = {0, 2};
  printf("stopped walk: %d after %d calls\n", dl_iterate_phdr(walk_cb, &w), w.calls);
  return 0;
}

static int case_find(void) {
  struct find_result r;
  memset(&r, 0xa5, sizeof r);
  int rc = _dl_find_object((void *)&case_find, &r);
  printf("text: %d start %#lx end %#lx eh_frame %#lx\n", rc, (unsigned long)r.map_start,
         (unsigned long)r.map_end, (unsigned long)r.eh_frame);
  printf("untouched flags %d link_map %d\n", r.flags == 0xa5a5a5a5a5a5a5a5ull,
         r.link_map == (void *)0xa5a5a5a5a5a5a5a5ull);
  struct find_result before;
  memset(&r, 0x5a, sizeof r);
  before = r;
  rc = _dl_find_object((void *)0x10, &r);
  printf("nowhere: %d untouched %d\n", rc, memcmp(&r, &before, sizeof r) == 0);
  return 0;
}

static int case_caps(void) {
  printf("first free %lu\n", (unsigned long)orvel_global_env->first_free_cap);
  say("opening\n");
  int fd = open("/rom/tests/libc/file_data.txt", O_RDONLY);
  printf("open %d\n", fd);
  return 0;
}

int main(int argc, char **argv) {
  const char *c = argc > 1 ? argv[1] : "";
  if (!strcmp(c, "exit")) return case_exit();
  if (!strcmp(c, "_exit")) _exit(-1);
  if (!strcmp(c, "abort")) return case_abort();
  if (!strcmp(c, "stack_chk")) __stack_chk_fail();
  if (!strcmp(c, "chk_fail")) __chk_fail();
  if (!strcmp(c, "smash")) __stack_smash_handler("victim");
  if (!strcmp(c, "phdr")) return case_phdr();
  if (!strcmp(c, "find")) return case_find();
  if (!strcmp(c, "caps")) return case_caps();
  if (!strcmp(c, "banner")) __libc_main();
  printf("unknown case '%s'\n", c);
  return 99;
}
