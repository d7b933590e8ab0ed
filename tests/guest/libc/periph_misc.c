/* Inhibitors, DMA spaces and debug objects through libc.so's flat functions, against the
   host test's fake servers "inh", "dma" and "dbg". Case in argv[1]. */
#include <orvel/c/debug_obj.h>
#include <orvel/c/dma_space.h>
#include <orvel/c/inhibitor.h>
#include <stdio.h>
#include <string.h>

#include "periph_env.h"

/* Calls the inhibitor, DMA space and debug functions and prints their results for the host test to
   compare. main picks one case from argv[1] and hands it the capability of the matching fake
   server. The calls within a case run in a fixed order, because the server's answers differ from
   one request to the next. Some calls pass selectors with low bits set and others plain ones, so
   both forms are covered. */
static int case_inhibitor(vq_cap_idx_t inh) {
  /* Static, so it starts zeroed: after 479 or 480 letters the next byte is still a terminator. */
  static char reason[482];
  printf("acquire-empty %ld\n", orvel_inhibitor_acquire(low_bits_set(inh), 7, ""));
  printf("acquire-null %ld\n", orvel_inhibitor_acquire(inh, 7, NULL));
  printf("acquire %ld\n", orvel_inhibitor_acquire(inh, 8, "video"));
  memset(reason, 'r', 479);
  printf("acquire-479 %ld\n", orvel_inhibitor_acquire(inh, 9, reason));
  /* Replaces the terminator at index 479, making the string 480 characters long, one more than in
     the call before. */
  reason[479] = 'r';
  printf("acquire-480 %ld\n", orvel_inhibitor_acquire(inh, 9, reason));
  printf("release %ld\n", orvel_inhibitor_release(low_bits_set(inh), 7));

  /* The server answers "lock\0" (5 bytes) each time unless told otherwise. */
  char name[16];
  vq_umword_t id = 7;
  /* The 'x' fill shows which bytes the call wrote. */
  memset(name, 'x', sizeof name);
  long r = orvel_inhibitor_next_lock_info(low_bits_set(inh), &id, name, sizeof name);
  printf("next %ld id=%lu name='%s'\n", r, id, name);
  memset(name, 'x', sizeof name);
  r = orvel_inhibitor_next_lock_info(inh, &id, name, 3);
  /* The name is printed with a precision of 3 since a cut name may lack a terminator. name[3] lies
     just past the size passed in, so it must still be 'x'. */
  printf("next-cut %ld id=%lu name='%.*s' after=%c\n", r, id, 3, name, name[3]);
  memset(name, 'x', sizeof name);
  r = orvel_inhibitor_next_lock_info(inh, &id, name, sizeof name); /* no terminator sent */
  /* Printing with %s relies on the function having added the terminator that the server left out. */
  printf("next-unterminated %ld id=%lu name='%s'\n", r, id, name);
  memset(name, 'x', sizeof name);
  r = orvel_inhibitor_next_lock_info(inh, &id, name, sizeof name); /* count 0 */
  printf("next-no-name %ld id=%lu first=%c\n", r, id, name[0]);
  r = orvel_inhibitor_next_lock_info(inh, &id, name, sizeof name); /* id only */
  printf("next-short %ld\n", r);
  r = orvel_inhibitor_next_lock_info(inh, &id, name, sizeof name); /* count beyond the reply */
  printf("next-overlong %ld\n", r);
  r = orvel_inhibitor_next_lock_info(inh, &id, name, sizeof name);
  /* id is printed to show whether a refused call changed it. */
  printf("next-refused %ld id=%lu\n", r, id);
  return 0;
}

static int case_dma(vq_cap_idx_t dma) {
  /* size is passed by address and printed after each map call, to show what the call made of it. */
  vq_umword_t size = 0x2000, addr = 0;
  vq_cap_idx_t src = orvel_global_env->log; /* any capability will do as the source */
  long r = orvel_dma_space_map(low_bits_set(dma), src | 0x7f5, 0x1000, &size, 3, 1, &addr);
  printf("map %ld size=%lx addr=%lx\n", r, size, addr);
  /* Set again because the first map may have changed it. */
  size = 0x2000;
  r = orvel_dma_space_map(dma, VQ_INVALID_CAP, 0, &size, 0, 0, &addr);
  printf("map-invalid %ld size=%lx\n", r, size);
  /* size is not reset here, so this call starts from whatever the previous one left. */
  r = orvel_dma_space_map(dma, src, 0, &size, 0, 0, &addr);
  printf("map-short %ld size=%lx\n", r, size);
  printf("unmap %ld\n", orvel_dma_space_unmap(low_bits_set(dma), 0xd0000000, 0x1800, 3, 2));
  printf("associate %ld\n", orvel_dma_space_associate(low_bits_set(dma), VQ_BASE_TASK_CAP | 0x705, 6));
  /* An invalid task capability, to compare with the valid one above. */
  printf("associate-none %ld\n", orvel_dma_space_associate(dma, VQ_INVALID_CAP, 6));
  printf("disassociate %ld\n", orvel_dma_space_disassociate(low_bits_set(dma)));
  return 0;
}

/* Covers an accepted request, one the server is expected to refuse, and one on an invalid
   capability. */
static int case_debug(vq_cap_idx_t dbg) {
  printf("debug %ld\n", orvel_debug_obj_debug(low_bits_set(dbg), 0x1234));
  printf("debug-refused %ld\n", orvel_debug_obj_debug(dbg, 0));
  printf("debug-invalid %ld\n", orvel_debug_obj_debug(VQ_INVALID_CAP, 1));
  return 0;
}

int main(int argc, char **argv) {
  char const *c = argc > 1 ? argv[1] : "";
  /* named is called only in the chosen branch, so a run needs just its own server in the
     environment. */
  if (!strcmp(c, "inhibitor"))
    return case_inhibitor(named("inh"));
  if (!strcmp(c, "dma"))
    return case_dma(named("dma"));
  if (!strcmp(c, "debug"))
    return case_debug(named("dbg"));
  printf("unknown case '%s'\n", c);
  return 2;
}
