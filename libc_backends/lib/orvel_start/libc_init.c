/* libc.so's initialisation array, run by the loader's initialisation pass after the
   library's DT_INIT (__uClibc_init): the counting capability allocator, the compiler's
   (empty) start-up glue, the thread library with the hand-over of the loader's hooks, and
   finally the loader's file system moving to libc's capability allocator. */
#include <orvel/util/cap_alloc.h>
#include <vq/sys/env.h>

extern orvel_env_record *orvel_global_env;
extern void __pthread_initialize_libc(void);

/* The object handle of libc.so for __cxa_atexit registrations (libc has no crtbegin). */
__attribute__((visibility("hidden"))) void *__dso_handle = &__dso_handle;

static void init_cap_alloc(void) {
  if (orvel_global_env) orvel_util_cap_alloc_init(orvel_global_env);
}

static void compiler_glue(void) {}

static void hand_over_cap_alloc(void) { orvel_util_cap_alloc_hand_over(); }

__attribute__((used, section(".init_array"))) static void (*const libc_init_array[])(void) = {
    init_cap_alloc, compiler_glue, __pthread_initialize_libc, hand_over_cap_alloc};
