/* The list allocator: a first-fit free list, sorted by address, kept inside the free
   blocks. Walks stop at the first link that does not lead upwards: a sound list has none,
   and past one a damaged list may run in circles. */
#undef NDEBUG
#include <assert.h>
#include <stdint.h>
#include <stdio.h>
#include <vq/sys/kobj.h>
#include <vq/util/list_alloc.h>
#include <vq/util/util.h>

/* The name the allocator's messages and assertions give as their source. */
#define VQLA_FILE "pkg/orvel-core/vqutil/lib/src/list_alloc"
#define VQLA_GRANULE 16ul

/* Kept whatever NDEBUG says: a broken list must not be used further. */
#define vqla_assert(c) ((c) ? (void)0 : __assert(#c, VQLA_FILE ".c", __LINE__, __func__))

static uintptr_t addr(void const *p) { return (uintptr_t)p; }
static vqla_block_t *at(uintptr_t a) { return (vqla_block_t *)a; }

/* The successor when it lies above b, else null. */
static vqla_block_t *upward(vqla_block_t const *b) {
  return addr(b->next) > addr(b) ? b->next : NULL;
}

/* Whether [a, a + m) and [s, s + n) share a byte, without overflowing the ends. */
static int overlaps(uintptr_t a, unsigned long m, uintptr_t s, unsigned long n) {
  return a >= s ? a - s < n : s - a < m;
}

/* Enters the kernel debugger with "vqla"; it returns when the debugger lets us go on. The
   report before it is on the console first. */
static void enter_debugger(void) {
  fflush(stdout);
  vq_utcb_t *u = vq_utcb_wrap();
  u->mr[0] = VQ_DEBUGGER_OP_STOP;
  u->mr[1] = 4;
  u->mr[2] = 0;
  char *text = (char *)&u->mr[2];
  text[0] = 'v', text[1] = 'q', text[2] = 'l', text[3] = 'a';
  vq_no_rcv_items(u);
  vq_ipc_call(VQ_BASE_DEBUGGER_CAP, vq_msgtag(VQ_PROTO_DEBUGGER, 3, 0, 0));
}

static void check(vqla_t const *first, char const *func, char const *when) {
  for (vqla_block_t *b = *first; b && b->next; b = b->next) {
    if (addr(b->next) <= addr(b)) {
      printf("%s: %s(%s): list order violation\n", VQLA_FILE, func, when);
      enter_debugger();
      return;
    }
    if (addr(b->next) - addr(b) < b->size) {
      printf("%s: %s(%s): overlapping blocks\n", VQLA_FILE, func, when);
      enter_debugger();
    }
  }
}

void vqla_init(vqla_t *first) { *first = NULL; }

static void merge(vqla_t *first) {
  vqla_block_t *b = *first;
  while (b) {
    vqla_block_t *n = upward(b);
    if (!n)
      break;
    if (addr(b) + b->size == addr(n)) {
      b->size += n->size;
      vqla_assert(b->size >= VQLA_GRANULE);
      b->next = n->next;
      continue;
    }
    b = n;
  }
  check(first, "__merge", "exit");
}

void vqla_free(vqla_t *first, void *block, unsigned long size) {
  check(first, "vqla_free", "entry");
  uintptr_t start = addr(block);
  int refused = size == 0 || size > -VQLA_GRANULE;
  if (!refused) {
    size = (size + VQLA_GRANULE - 1) & -VQLA_GRANULE;
    /* Blocks start on the granule, so that every split and alignment stays on it: a range
       that does not loses its bytes in front of the next granule. */
    unsigned long skip = -start & (VQLA_GRANULE - 1);
    start += skip;
    size = size > skip ? (size - skip) & -VQLA_GRANULE : 0;
    refused = size == 0 || start + size < start;
  }

  /* Memory that is already free (in part) is reported and not taken a second time: the
     list stays as it was. */
  for (vqla_block_t *b = refused ? NULL : *first; b; b = upward(b))
    if (overlaps(addr(b), b->size, start, size)) {
      printf("trying to free memory that is already free: \n  [%lx-%lx) overlaps [%lx-%lx)\n",
             (unsigned long)start, (unsigned long)(start + size), (unsigned long)addr(b),
             (unsigned long)(addr(b) + b->size));
      enter_debugger();
      refused = 1;
    }

  if (!refused) {
    vqla_block_t *nb = at(start);
    vqla_block_t **link = first, *prev = NULL;
    while (*link && addr(*link) < start && (!prev || addr(*link) > addr(prev))) {
      prev = *link;
      link = &prev->next;
    }
    vqla_assert(*link != nb);
    vqla_assert(!*link || (*link)->next != nb);
    vqla_assert(!*link || start + size <= addr(*link));
    nb->next = *link;
    nb->size = size;
    *link = nb;
  }
  merge(first);
  check(first, "vqla_free", "exit");
}

void *vqla_alloc(vqla_t *first, unsigned long size, unsigned align_order) {
  check(first, "vqla_alloc", "entry");
  if (size > -VQLA_GRANULE || align_order >= 8 * sizeof(uintptr_t))
    return NULL;
  /* A request for nothing still takes a granule: a block of size 0 would stay free. */
  unsigned long d = size ? (size + VQLA_GRANULE - 1) & -VQLA_GRANULE : VQLA_GRANULE;
  uintptr_t a = (uintptr_t)1 << align_order;

  vqla_block_t **link = first;
  for (vqla_block_t *b = *first; b; link = &b->next, b = upward(b)) {
    unsigned long s = b->size;
    if (s < d)
      continue;
    uintptr_t start = addr(b);
    if ((start & (a - 1)) == 0) {
      if (s == d) {
        *link = b->next;
      } else {
        vqla_block_t *rest = at(start + d);
        vqla_assert(s - d >= VQLA_GRANULE);
        rest->next = b->next;
        rest->size = s - d;
        *link = rest;
      }
      return b;
    }
    /* The first aligned address above the block's start. */
    if (a - 1 > UINTPTR_MAX - start)
      continue;
    uintptr_t e = (start | (a - 1)) + 1;
    if (e - start >= s)
      continue;
    unsigned long f = start + s - e;
    if (f < d)
      continue;
    if (f != d) {
      vqla_block_t *rest = at(e + d);
      vqla_assert(f - d >= VQLA_GRANULE);
      rest->next = b->next;
      rest->size = f - d;
      b->next = rest;
    }
    b->size = e - start;
    vqla_assert(b->size >= VQLA_GRANULE);
    return (void *)e;
  }
  return NULL;
}

unsigned long vqla_avail(vqla_t *first) {
  check(first, "vqla_avail", "entry");
  unsigned long sum = 0;
  for (vqla_block_t *b = *first; b; b = upward(b))
    sum += b->size;
  return sum;
}

/* Whether `b` is among the first n blocks of the list. */
static int among_first(vqla_block_t const *list, unsigned long n, vqla_block_t const *b) {
  for (; list && n; list = list->next, --n)
    if (list == b)
      return 1;
  return 0;
}

void vqla_dump(vqla_t *first) {
  printf("List_alloc [first=%p]\n", (void *)*first);
  /* Until a link has gone downwards, no successor can be a block already shown. */
  int went_down = 0;
  unsigned long shown = 0;
  for (vqla_block_t *b = *first; b; b = b->next) {
    printf("  mem_block_t [this=%p size=0x%lx (%ldkB) next=%p]\n", (void *)b, b->size,
           (long)((b->size + 1023) / 1024), (void *)b->next);
    ++shown;
    went_down |= b->next && addr(b->next) <= addr(b);
    if (b->next == b || (went_down && among_first(*first, shown, b->next))) {
      printf("  BUG: loop detected\n");
      break;
    }
  }
}
