/* The loader heap before any C library takes it over, and the loader's formatter, both
   called from the program. Addresses are printed as facts about them, never as values. */
#include "rt/vqrt.h"

/* Calls the loader's allocator and formatter directly and prints alignments, distances and text
   for comparison; the exit status is always 0. The heap part depends on its order, since each
   block is measured against the one before it. */
void *_dl_malloc(size_t size);
void *_dl_memalign(size_t alignment, size_t size);
void _dl_dprintf(int fd, const char *format, ...);

/* `a` must be a power of two, as a - 1 serves as the mask: 64 gives 0x3f. */
static int aligned(void *p, uintptr_t a) { return ((uintptr_t)p & (a - 1)) == 0; }

static void heap(void) {
  char *big = _dl_malloc(5000);
  char *s1 = _dl_malloc(8);
  char *s2 = _dl_malloc(8);
  char *s3 = _dl_malloc(1);
  char *s4 = _dl_malloc(1);
  char *s5 = _dl_malloc(13);
  char *s6 = _dl_malloc(8);
  vqrt_printf("large: page-aligned %d, next small on a fresh page %d\n", aligned(big, 4096),
              aligned(s1, 4096) && s1 != big + 5000);
  /* Each distance is the room taken by the earlier block, for requests of 8, 8, 1, 1 and 13 bytes. */
  vqrt_printf("steps: %ld %ld %ld %ld %ld\n", (long)(s2 - s1), (long)(s3 - s2), (long)(s4 - s3),
              (long)(s5 - s4), (long)(s6 - s5));
  char *m64 = _dl_memalign(64, 100);
  char *m48 = _dl_memalign(48, 8);
  char *m1 = _dl_memalign(1, 3);
  char *m4k = _dl_memalign(4096, 16);
  /* 48 is no power of two, so its block is tested against 64. */
  vqrt_printf("memalign: 64 %d, 48 as 64 %d, within one step %d, 1 %d, page %d\n",
              aligned(m64, 64), aligned(m48, 64), m64 > s6 && m64 <= s6 + 8 + 56,
              m1 == m48 + 8, aligned(m4k, 4096));
}

static void formats(void) {
  _dl_dprintf(1, "s: %s|%s\n", "text", (const char *)0);
  _dl_dprintf(1, "d: %d %d %i\n", 42, -1, -7);
  _dl_dprintf(1, "ld: %ld %li\n", -2L, 1234567890123L);
  _dl_dprintf(1, "x: %x %lx %zx %x\n", 255UL, 0x1234abcdef0UL, (size_t)0, ~0UL);
  _dl_dprintf(1, "p: %p %p\n", (void *)0xdeadbeef, (void *)0);
  _dl_dprintf(1, "other: %u %c %% %q|\n");
  /* If %u consumed an argument, %s would not get "next". */
  _dl_dprintf(1, "no argument taken: %u %s\n", "next");
  _dl_dprintf(2, "fd 2\n");
  _dl_dprintf(1, (const char *)0);
}

/* A message half composed in the registers survives the formatter's own IPC. */
static void utcb(void) {
  vq_utcb_t *u = vq_utcb();
  /* Every word gets a different value, so swapped words count as changes too. */
  for (int i = 0; i < 63; ++i) u->mr[i] = 0x1000 + i;
  u->bdr = 0x77;
  for (int i = 0; i < 58; ++i) u->br[i] = 0x2000 + i;
  _dl_dprintf(1, "utcb: %d\n", 1);
  /* Counted in full before vqrt_printf runs, so its own use of the registers cannot enter the
     figure. */
  int changed = u->bdr != 0x77;
  for (int i = 0; i < 63; ++i) changed += u->mr[i] != 0x1000 + (vq_umword_t)i;
  for (int i = 0; i < 58; ++i) changed += u->br[i] != 0x2000 + (vq_umword_t)i;
  vqrt_printf("utcb words changed: %d\n", changed);
}

int main(int argc, char **argv, char **envp) {
  (void)argc; (void)argv; (void)envp;
  heap();
  formats();
  utcb();
  return 0;
}
