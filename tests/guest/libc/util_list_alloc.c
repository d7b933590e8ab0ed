/* The list allocator of libc.so over a pool at a fixed address (P = 0x800000000), so that
   the dump is the same on every run. argv[1] picks the case:
   first_fit  one range in, a small block out
   aligned    a block aligned beyond its free block's start
   merge      neighbours below, above and on both sides
   fits       sizes, exact fits, alignments that fit or not, first fit
   empty      an empty handle
   double     freeing memory that is already free, in whole and in part
   damage     hand-made lists out of order, overlapping, running in circles
   random     a long run of allocations and frees checked against a map of the pool, from a
              16-aligned start and from one that is only 8-aligned */
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <vq/util/list_alloc.h>

/* Exercises the allocator on memory that main maps before any case runs; the mapping has to come
   first because the list blocks lie inside the pool itself. Addresses are written as offsets from
   P, both in the calls and in the output. Most cases print each step and the resulting list for
   comparison, while random_run checks itself and prints a summary or the first fault. Each case
   has its own handle, and vqla_init starts a new list over the same addresses. */
#define P 0x800000000ul
#define POOL_SIZE 0x10000ul

static void *at(unsigned long off) { return (void *)(P + off); }

/* A refusal prints a bare 0x0, while a block at the pool's start prints P+0x0, so the two stay
   distinct. */
static void show_alloc(vqla_t *h, unsigned long size, unsigned order) {
  void *p = vqla_alloc(h, size, order);
  printf("alloc(0x%lx, %u) = %s0x%lx\n", size, order, p ? "P+" : "", p ? (unsigned long)p - P : 0ul);
}

/* Prints before the call, so the output names the free even if it does not return. */
static void give(vqla_t *h, unsigned long off, unsigned long size) {
  printf("free(P+0x%lx, 0x%lx)\n", off, size);
  vqla_free(h, at(off), size);
}

static void case_first_fit(void) {
  vqla_t h;
  vqla_init(&h);
  give(&h, 0x1000, 0x1000);
  vqla_dump(&h);
  show_alloc(&h, 0x10, 0);
  vqla_dump(&h);
  printf("avail 0x%lx\n", vqla_avail(&h));
}

static void case_aligned(void) {
  vqla_t h;
  vqla_init(&h);
  /* The block runs from 0x1010 to 0x3000. The first multiple of 2^12 in it is 0x2000, which leaves
     0xff0 bytes before the allocation and 0xf00 after it. */
  give(&h, 0x1010, 0x1ff0);
  show_alloc(&h, 0x100, 12);
  vqla_dump(&h);
  printf("avail 0x%lx\n", vqla_avail(&h));
}

static void case_merge(void) {
  vqla_t h;
  printf("-- below\n");
  vqla_init(&h);
  give(&h, 0x1000, 0x100);
  give(&h, 0x1100, 0x100);
  vqla_dump(&h);
  printf("-- above\n");
  vqla_init(&h);
  give(&h, 0x2100, 0x100);
  give(&h, 0x2000, 0x100);
  vqla_dump(&h);
  printf("-- both sides, with a far block after\n");
  vqla_init(&h);
  give(&h, 0x1000, 0x100);
  give(&h, 0x1200, 0x100);
  give(&h, 0x3000, 0x100);
  vqla_dump(&h);
  /* Fills the gap between 0x1100 and 0x1200, so three pieces can become one block from 0x1000 to
     0x1300; the one at 0x3000 touches nothing. */
  give(&h, 0x1100, 0x100);
  vqla_dump(&h);
  printf("-- sizes taken up to 16\n");
  vqla_init(&h);
  /* Taken up to 16, size 1 ends at 0x1010 and 0x11 from there ends at 0x1030, so each range
     touches the next. */
  give(&h, 0x1000, 0x1);
  give(&h, 0x1010, 0x11);
  give(&h, 0x1030, 0);
  vqla_dump(&h);
  printf("-- starts off the granule\n");
  vqla_init(&h);
  /* Whole granules inside these ranges: 0x1010 to 0x1100 in the first, none in the second, which
     ends at 0x2010, and only 0x3010 to 0x3020 in the third. */
  give(&h, 0x1008, 0x100);
  give(&h, 0x2001, 0xf);
  give(&h, 0x3004, 0x20);
  vqla_dump(&h);
}

static void case_fits(void) {
  vqla_t h;
  /* In the tail rows the aligned start is 0x2000: a block ending at 0x2100 leaves exactly 0x100,
     one ending at 0x20f0 only 0xf0. P is 2^35, so order 35 fits at offset 0, and the next multiple
     of 2^36 lies beyond the pool. Orders from 64 up exceed the width of a long, and ~0ul - 8 would
     wrap to 0 if rounded up to 16. */
  struct {
    char const *what;
    unsigned long off, len, size;
    unsigned order;
  } const cases[] = {
      {"exact fit unlinks the block", 0x1000, 0x100, 0x100, 0},
      {"size 0 takes a granule", 0x1000, 0x100, 0, 0},
      {"size 1 takes a granule", 0x1000, 0x100, 1, 0},
      {"too large", 0x1000, 0x100, 0x110, 0},
      {"aligned end past the block", 0x1010, 0x100, 0x10, 12},
      {"aligned tail exactly the size", 0x1f00, 0x200, 0x100, 12},
      {"aligned tail one granule short", 0x1f00, 0x1f0, 0x100, 12},
      {"order 35: the pool's start", 0x0, 0x100, 0x10, 35},
      {"order 36 lies outside", 0x10, 0x1000, 0x10, 36},
      {"order 64", 0x0, 0x100, 0x10, 64},
      {"order 200", 0x0, 0x100, 0x10, 200},
      {"size near the top of the range", 0x1000, 0x100, ~0ul - 8, 0},
  };
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    printf("-- %s\n", cases[i].what);
    vqla_init(&h);
    vqla_free(&h, at(cases[i].off), cases[i].len);
    show_alloc(&h, cases[i].size, cases[i].order);
    vqla_dump(&h);
  }
  printf("-- first fit takes the lowest block that is large enough\n");
  vqla_init(&h);
  give(&h, 0x1000, 0x20);
  give(&h, 0x2000, 0x100);
  /* 0x40 has to pass over the 0x20 block. The next two requests use that block up, so the last one
     must come from the block at 0x2000. */
  show_alloc(&h, 0x40, 0);
  show_alloc(&h, 0x10, 0);
  show_alloc(&h, 0x10, 0);
  show_alloc(&h, 0x10, 0);
  vqla_dump(&h);
}

static void case_empty(void) {
  /* The handle starts out pointing into the pool, so the case shows that vqla_init clears it
     whatever it held. */
  vqla_t h = (vqla_t)at(0x10);
  vqla_init(&h);
  vqla_dump(&h);
  printf("avail 0x%lx\n", vqla_avail(&h));
  show_alloc(&h, 0x10, 0);
}

static void case_double(void) {
  vqla_t h;
  vqla_init(&h);
  give(&h, 0x1000, 0x100);
  give(&h, 0x1000, 0x100);
  vqla_dump(&h);
  /* Overlaps only the last granule of the free block, 0x10f0 to 0x1100. The range from 0x0f00
     below ends at 0x2100 and swallows both free blocks. */
  give(&h, 0x10f0, 0x20);
  give(&h, 0x2000, 0x100);
  give(&h, 0x0f00, 0x1200);
  vqla_dump(&h);
  printf("avail 0x%lx\n", vqla_avail(&h));
  printf("still running\n");
}

/* Writes the header straight into the pool without vqla_free, which allows lists in any order or
   shape. */
static vqla_block_t *block(unsigned long off, vqla_block_t *next, unsigned long size) {
  vqla_block_t *b = at(off);
  b->next = next;
  b->size = size;
  return b;
}

static void case_damage(void) {
  vqla_t h;
  printf("-- out of order\n");
  h = block(0x2000, block(0x1000, NULL, 0x100), 0x100);
  printf("avail 0x%lx\n", vqla_avail(&h));
  vqla_dump(&h);
  printf("-- overlapping\n");
  /* The blocks share 0x1080 to 0x1100. The request for 0x300 is larger than either, so a search
     cannot stop at the first one. */
  h = block(0x1000, block(0x1080, NULL, 0x100), 0x100);
  printf("avail 0x%lx\n", vqla_avail(&h));
  show_alloc(&h, 0x300, 0);
  printf("-- its own successor\n");
  h = block(0x1000, NULL, 0x100);
  /* A walk that only looks for a null next would never end here, nor on the circle of two below. */
  h->next = h;
  printf("avail 0x%lx\n", vqla_avail(&h));
  vqla_dump(&h);
  printf("-- a circle of two\n");
  h = block(0x1000, block(0x2000, NULL, 0x100), 0x100);
  h->next->next = h;
  printf("avail 0x%lx\n", vqla_avail(&h));
  vqla_dump(&h);
  printf("-- freeing into an overlapping list\n");
  h = block(0x1000, block(0x1080, NULL, 0x100), 0x100);
  /* 0x3000 lies above both blocks, so finding its place by address leads past the overlap. */
  give(&h, 0x3000, 0x100);
  vqla_dump(&h);
}

/* Which live allocation owns each byte of the pool (0: none). */
static unsigned char owner[POOL_SIZE];

static unsigned rnd_state = 1;
/* Gives 0 to n - 1; n must not be 0. The fixed seed repeats the same run each time, and the upper
   bits are used because the low bits of such a generator repeat quickly. The state is not reset,
   so the second random_run gets other numbers. */
static unsigned rnd(unsigned n) {
  rnd_state = rnd_state * 1103515245u + 12345u;
  return (rnd_state >> 16) % n;
}

static int random_run(unsigned long base, unsigned long len) {
  enum { LIVE = 60, OPS = 2000 };
  /* Slot 0 stays unused because 0 in owner means no allocation; slots 1 to 60 fit in its bytes. */
  struct {
    unsigned char *p;
    unsigned long size;
  } live[LIVE + 1] = {{0}};
  memset(owner, 0, sizeof owner);
  vqla_t h;
  vqla_init(&h);
  vqla_free(&h, at(base), len);
  /* Taken from the allocator rather than from len, since a start that is only 8-aligned loses
     bytes to rounding. */
  unsigned long given = vqla_avail(&h);
  unsigned allocs = 0, failed = 0;
  for (unsigned op = 0; op < OPS; ++op) {
    unsigned slot = 1 + rnd(LIVE);
    if (!live[slot].p) {
      unsigned long size = 1 + rnd(1500);
      unsigned order = rnd(13);
      unsigned char *p = vqla_alloc(&h, size, order);
      if (!p) {
        /* Not an error: 60 allocations of up to 1500 bytes can need more than the pool holds. */
        ++failed;
        continue;
      }
      ++allocs;
      unsigned long off = (unsigned long)p - P;
      if (((unsigned long)p & ((1ul << order) - 1)) || off < base || off + size > base + len) {
        printf("op %u: bad block P+0x%lx size 0x%lx order %u\n", op, off, size, order);
        return 1;
      }
      for (unsigned long i = 0; i < size; ++i) {
        if (owner[off + i]) {
          printf("op %u: P+0x%lx handed out twice\n", op, off + i);
          return 1;
        }
        owner[off + i] = (unsigned char)slot;
        /* The slot number is written as a pattern, so a list header or another block written over
           live memory is found when the slot is freed. */
        p[i] = (unsigned char)slot;
      }
      live[slot].p = p;
      live[slot].size = size;
    } else {
      unsigned long off = (unsigned long)live[slot].p - P;
      for (unsigned long i = 0; i < live[slot].size; ++i) {
        if (live[slot].p[i] != slot) {
          printf("op %u: P+0x%lx overwritten\n", op, off + i);
          return 1;
        }
        /* Cleared before vqla_free, because the walk over the free list below expects no owner in
           free memory. */
        owner[off + i] = 0;
      }
      vqla_free(&h, live[slot].p, live[slot].size);
      live[slot].p = NULL;
    }
    /* No free block covers a live granule (blocks and allocations start on granules). */
    for (vqla_block_t *b = h; b; b = b->next)
      for (unsigned long i = 0; i < b->size; i += 16)
        if (owner[(unsigned long)b - P + i]) {
          printf("op %u: free block P+0x%lx covers a live byte\n", op, (unsigned long)b - P);
          return 1;
        }
  }
  for (unsigned slot = 1; slot <= LIVE; ++slot)
    if (live[slot].p)
      vqla_free(&h, live[slot].p, live[slot].size);
  /* The sum would match even if the memory stayed in pieces; the dump shows whether it merged
     again. */
  printf("allocations %u, refused %u, all back: %d\n", allocs, failed, vqla_avail(&h) == given);
  vqla_dump(&h);
  return 0;
}

static void case_random(void) {
  if (random_run(0x100, 0x8000) == 0)
    random_run(0x8108, 0x7000);
}

int main(int argc, char **argv) {
  /* Line buffering lets finished lines out even if a later step crashes. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (argc < 2)
    return 100;
  /* MAP_FIXED demands exactly this address and replaces whatever was mapped there. */
  if (mmap((void *)P, POOL_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
      (void *)P) {
    printf("no pool\n");
    return 102;
  }
  static const struct {
    char const *name;
    void (*fn)(void);
  } cases[] = {
      {"first_fit", case_first_fit}, {"aligned", case_aligned}, {"merge", case_merge},
      {"fits", case_fits},           {"empty", case_empty},     {"double", case_double},
      {"damage", case_damage},       {"random", case_random},
  };
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    if (!strcmp(argv[1], cases[i].name)) {
      /* The status is 0 even after random_run reports a fault, so the verdict has to be read from
         the output. */
      cases[i].fn();
      return 0;
    }
  printf("no case %s\n", argv[1]);
  return 101;
}
