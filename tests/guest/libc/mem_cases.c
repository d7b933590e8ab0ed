/* Memory-mapping calls and heap growth on our C library. argv[1] picks the case:
   morecore   uclibc_morecore before any growth (from a library initialised before libc) and
              after growth
   mmap       file offsets: not page-aligned, and whole pages of a rom file
   munmap     an unmapped page faults when touched
   mremap     shrinking, growing with and without moving, to a fixed target
   prot       mprotect, msync, madvise and the lock calls
   malloc     many small blocks across several heap blocks, and large ones
   huge       a request larger than the address space with free chunks in the bins */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

/* Runs one memory case per process, chosen by main from argv[1], and prints what the calls did.
   The cases share only the helpers: anon makes test memory, fill and same write and check byte
   patterns, and show_move reports an mremap result. Progress marks go through say, which bypasses
   stdio, while results go through printf. The morecore case also depends on a value that another
   library recorded in its constructor, before this program's main ran. */
void *uclibc_morecore(intptr_t increment);
/* uclibc_morecore(0) as seen by a library initialised before libc. */
void *mem_probe_initial_break(void);

/* The offsets in case_mmap count in this unit: 8192 is the start of page 2, 12288 of page 3. */
#define PAGE 4096
/* Page i of this file is filled with the letter 'a' + i. */
#define PAGES_FILE "/rom/tests/libc/mem_pages.txt"

/* Writes straight to descriptor 1, so the text is out at once, even if the process faults on the
   next line. Text still in the stdio buffer can therefore appear after it. */
static void say(const char *s) { write(1, s, strlen(s)); }

#include "call_report.h"

/* Returns fresh zero-filled private memory at an address the system picks. MAP_ANONYMOUS has no
   file behind it, hence descriptor -1 and offset 0. */
static void *anon(size_t len) {
  return mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

static int case_morecore(void) {
  /* The address 1 is the probe's starting value, so seeing it means that its constructor did not
     run. NULL means that it ran and got a null break. */
  char *before = mem_probe_initial_break();
  /* The order matters: an increment of 0 reads the current end, so each end has to be read before
     the next growth moves it. */
  char *p = uclibc_morecore(100);
  char *end = uclibc_morecore(0);
  char *after_shrink = uclibc_morecore(-4096);
  char *q = uclibc_morecore(4097);
  char *end2 = uclibc_morecore(0);
  printf("before growth: %s\n", !before ? "NULL" : before == (char *)1 ? "not probed" : "set");
  printf("block: %s, end = block + %ld\n", p && p != (char *)-1 ? "ok" : "failed", (long)(end - p));
  printf("negative increment keeps the end: %d\n", after_shrink == end);
  /* Measured from q and not from the earlier end, so the figure holds even if the second block
     does not follow the first. */
  printf("second block: end = block + %ld\n", (long)(end2 - q));
  /* These writes cover 4096 and 8192 bytes for requests of 100 and 4097, so they depend on growth
     in whole pages. */
  memset(p, 1, PAGE);
  memset(q, 2, 2 * PAGE);
  printf("written: %d %d\n", p[PAGE - 1], q[2 * PAGE - 1]);
  return 0;
}

static int case_mmap(void) {
  int fd = open(PAGES_FILE, O_RDONLY);
  if (fd < 0) {
    printf("open failed\n");
    return 1;
  }
  say("unaligned:\n");
  void *p = mmap(NULL, PAGE, PROT_READ, MAP_PRIVATE, fd, 4095);
  /* Saved at once, because the later calls may change errno before it is printed. */
  int e1 = errno;
  void *p64 = mmap64(NULL, PAGE, PROT_READ, MAP_PRIVATE, fd, 1);
  int e2 = errno;
  say("unaligned done\n");
  printf("mmap at 4095: %s %s\n", p == MAP_FAILED ? "MAP_FAILED" : "mapped", err_name(e1));
  printf("mmap64 at 1: %s %s\n", p64 == MAP_FAILED ? "MAP_FAILED" : "mapped", err_name(e2));

  /* The first and last byte identify the pages that were mapped. Offset 4096 with two pages covers
     pages 1 and 2, so it should show 'b' and 'c'. */
  static const struct {
    long offset;
    size_t len;
    int shared;
  } maps[] = {
      {0, PAGE, 0}, {8192, PAGE, 0}, {4096, 2 * PAGE, 0}, {8192, PAGE, 1}, {12288, PAGE, 0}, {16384, PAGE, 0},
  };
  for (unsigned i = 0; i < sizeof maps / sizeof maps[0]; ++i) {
    /* Cleared so that an error printed below comes from this mmap and not from an earlier round. */
    errno = 0;
    const char *m = mmap(NULL, maps[i].len, PROT_READ, maps[i].shared ? MAP_SHARED : MAP_PRIVATE, fd,
                         maps[i].offset);
    if (m == MAP_FAILED) {
      printf("offset %ld len %zu: MAP_FAILED %s\n", maps[i].offset, maps[i].len, err_name(errno));
      continue;
    }
    printf("offset %ld len %zu %s: first '%c' last '%c'\n", maps[i].offset, maps[i].len,
           maps[i].shared ? "shared" : "private", m[0], m[maps[i].len - 1]);
    CALL("  munmap", munmap((void *)m, maps[i].len));
  }
  return 0;
}

static int case_munmap(void) {
  /* volatile keeps the compiler from dropping the stores and loads whose only purpose is to touch
     the pages. */
  volatile char *p = anon(2 * PAGE);
  p[0] = 'x';
  p[PAGE] = 'y';
  CALL("munmap first page", munmap((void *)p, PAGE));
  printf("second page still there: %c\n", p[PAGE]);
  /* The same range a second time, now with nothing mapped in it. */
  CALL("munmap nothing mapped", munmap((void *)p, PAGE));
  CALL("munmap unaligned", munmap((void *)(p + PAGE + 1), PAGE));
  say("touching the unmapped page\n");
  /* This store is expected to fault. The mark before it is already written, so the output ends
     there unless the page is still accessible. */
  p[0] = 'z';
  say("not reached\n");
  return 0;
}

static void fill(char *p, size_t len, char c) { memset(p, c, len); }

static int same(const char *p, size_t len, char c) {
  for (size_t i = 0; i < len; ++i)
    if (p[i] != c) return 0;
  return 1;
}

/* The caller clears errno and passes the mremap call as an argument, so errno still belongs to
   that call here. old is only compared, never read, since it may be unmapped by now. A keep of 0
   skips the content check, because same returns 1 for an empty range. */
static void show_move(const char *what, char *old, char *r, size_t keep, char c) {
  if (r == MAP_FAILED) {
    printf("%s: MAP_FAILED %s\n", what, err_name(errno));
    return;
  }
  printf("%s: %s, contents kept %d\n", what, r == old ? "same address" : "moved", same(r, keep, c));
}

static int case_mremap(void) {
  /* Shrinking keeps the address. */
  char *a = anon(3 * PAGE);
  fill(a, 3 * PAGE, 'a');
  errno = 0;
  show_move("shrink 3 -> 1 pages", a, mremap(a, 3 * PAGE, PAGE, 0), PAGE, 'a');

  /* Growing into free space keeps the address and adds writable memory. */
  char *b = anon(4 * PAGE);
  /* Mapping four pages and releasing the last three leaves a gap right behind b for it to grow
     into. */
  munmap(b + PAGE, 3 * PAGE);
  fill(b, PAGE, 'b');
  errno = 0;
  char *r = mremap(b, PAGE, 4 * PAGE, 0);
  show_move("grow 1 -> 4 pages into free space", b, r, PAGE, 'b');
  if (r != MAP_FAILED) {
    /* Writes the three added pages, so a mapping that grew in name only would fault here. */
    fill(r + PAGE, 3 * PAGE, 'B');
    printf("  added part writable: %d\n", same(r + PAGE, 3 * PAGE, 'B'));
  }

  /* Against a neighbour: only with MREMAP_MAYMOVE, and then elsewhere. */
  char *c = anon(2 * PAGE);
  munmap(c + PAGE, PAGE);
  /* MAP_FIXED puts a separate mapping directly behind c, so c cannot grow in place. */
  char *n = mmap(c + PAGE, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  fill(c, PAGE, 'c');
  fill(n, PAGE, 'n');
  errno = 0;
  show_move("grow against a neighbour", c, mremap(c, PAGE, 2 * PAGE, 0), PAGE, 'c');
  errno = 0;
  /* Relies on the refused attempt above having left c mapped with its one page. */
  char *moved = mremap(c, PAGE, 3 * PAGE, MREMAP_MAYMOVE);
  show_move("grow against a neighbour, may move", c, moved, PAGE, 'c');
  printf("  neighbour at %s, kept %d\n", n == c + PAGE ? "c + PAGE" : "?", same(n, PAGE, 'n'));

  /* To a fixed target: the target address is passed through. */
  char *d = anon(PAGE);
  fill(d, PAGE, 'd');
  char *target = anon(4 * PAGE);
  /* Reserving and releasing four pages finds a free range, so the two pages at target + PAGE
     overwrite nothing. */
  munmap(target, 4 * PAGE);
  errno = 0;
  r = mremap(d, PAGE, 2 * PAGE, MREMAP_MAYMOVE | MREMAP_FIXED, target + PAGE);
  if (r == MAP_FAILED)
    printf("fixed target: MAP_FAILED %s\n", err_name(errno));
  else
    printf("fixed target: at target %d, contents kept %d\n", r == target + PAGE, same(r, PAGE, 'd'));
  errno = 0;
  /* Starts from the page that the previous call moved to the target. Linux refuses MREMAP_FIXED
     without MREMAP_MAYMOVE, so there are no contents to compare. */
  show_move("fixed without may-move", target + PAGE,
            mremap(target + PAGE, PAGE, 2 * PAGE, MREMAP_FIXED, target), 0, 0);
  errno = 0;
  show_move("unaligned old address", a, mremap(a + 1, PAGE, 2 * PAGE, MREMAP_MAYMOVE), 0, 0);
  return 0;
}

static int case_prot(void) {
  char *p = anon(PAGE);
  p[0] = 1;
  CALL("mprotect read-write", mprotect(p, PAGE, PROT_READ | PROT_WRITE));
  CALL("mprotect read", mprotect(p, PAGE, PROT_READ));
  p[1] = 2; /* still writable: mprotect changes nothing */
  printf("still writable: %d\n", p[1]);
  CALL("msync", msync(p, PAGE, MS_SYNC));
  CALL("madvise", madvise(p, PAGE, MADV_DONTNEED));
  /* Prints 1 2 if madvise left the page alone and 0 0 if its contents were dropped. */
  printf("after madvise: %d %d\n", p[0], p[1]);
  say("locks:\n");
  /* A 1 TiB range that this case never mapped shows whether mlock examines its arguments. */
  CALL("mlock", mlock((void *)0x1000, 1ul << 40));
  CALL("munlock", munlock(NULL, 0));
  CALL("mlockall", mlockall(MCL_CURRENT | MCL_FUTURE));
  CALL("munlockall", munlockall());
  say("locks done\n");
  return 0;
}

static int case_malloc(void) {
  enum { SMALL = 3000, SMALL_SIZE = 100 };
  static unsigned char *small[SMALL];
  /* 3000 blocks of 100 bytes come to 300000 bytes. Filling each with the low byte of its index
     gives neighbours different patterns, so an overlap shows up. */
  for (int i = 0; i < SMALL; ++i) {
    small[i] = malloc(SMALL_SIZE);
    if (!small[i]) {
      printf("small %d failed\n", i);
      return 1;
    }
    memset(small[i], i & 0xff, SMALL_SIZE);
  }
  int bad = 0;
  for (int i = 0; i < SMALL; ++i)
    for (int j = 0; j < SMALL_SIZE; ++j) bad += small[i][j] != (i & 0xff);
  printf("small blocks intact: %d\n", bad == 0);
  /* Freeing every second block leaves holes between live ones. The refill writes 0x5a, and only
     the odd blocks are then checked for damage. */
  for (int i = 0; i < SMALL; i += 2) free(small[i]);
  for (int i = 0; i < SMALL; i += 2) {
    small[i] = malloc(SMALL_SIZE);
    memset(small[i], 0x5a, SMALL_SIZE);
  }
  bad = 0;
  for (int i = 1; i < SMALL; i += 2)
    for (int j = 0; j < SMALL_SIZE; ++j) bad += small[i][j] != (i & 0xff);
  printf("neighbours intact after reuse: %d\n", bad == 0);
  for (int i = 0; i < SMALL; ++i) free(small[i]);

  size_t sizes[] = {300 * 1024, 1 << 20, 5 << 20};
  for (unsigned k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) {
    unsigned char *big = malloc(sizes[k]);
    if (!big) {
      printf("large %zu failed\n", sizes[k]);
      continue;
    }
    big[0] = 1;
    big[sizes[k] / 2] = 2;
    big[sizes[k] - 1] = 3;
    unsigned char *grown = realloc(big, 2 * sizes[k]);
    /* realloc has to keep the old length, so the first, middle and last old bytes are compared.
       Writing the last byte of the doubled size then shows that the new part is usable. */
    int kept = grown && grown[0] == 1 && grown[sizes[k] / 2] == 2 && grown[sizes[k] - 1] == 3;
    if (grown) grown[2 * sizes[k] - 1] = 4;
    printf("large %zu: realloc x2 kept %d\n", sizes[k], kept);
    free(grown);
  }
  void *again = malloc(1 << 20);
  printf("large again after free: %d\n", again != NULL);
  free(again);
  return 0;
}

/* More than the address space while free chunks sit in the bins. */
static int case_huge(void) {
  static void *blocks[64];
  /* The sizes run from 1000 to 7300 bytes. Freeing the even ones leaves live blocks between the
     free chunks, which keeps them from merging. */
  for (int i = 0; i < 64; ++i) blocks[i] = malloc(1000 + 100 * i);
  for (int i = 0; i < 64; i += 2) free(blocks[i]);
  errno = 0;
  /* The cast comes before the shift because 1 << 40 would overflow an int. */
  void *huge = malloc((size_t)1 << 40);
  printf("1 TiB: %s %s\n", huge ? "allocated" : "NULL", err_name(errno));
  return 0;
}

int main(int argc, char **argv) {
  const char *c = argc > 1 ? argv[1] : "";
  if (!strcmp(c, "morecore")) return case_morecore();
  if (!strcmp(c, "mmap")) return case_mmap();
  if (!strcmp(c, "munmap")) return case_munmap();
  if (!strcmp(c, "mremap")) return case_mremap();
  if (!strcmp(c, "prot")) return case_prot();
  if (!strcmp(c, "malloc")) return case_malloc();
  if (!strcmp(c, "huge")) return case_huge();
  /* An unmatched name gives 99, which no case returns. */
  printf("unknown case '%s'\n", c);
  return 99;
}
