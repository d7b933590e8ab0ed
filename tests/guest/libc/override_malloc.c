/* A program with its own allocator: the C library's internal allocations (strdup, stdio's
   buffers, fopen, the portable code's qsort and regex) and free() must all reach it, since
   libc.so keeps the malloc family preemptible while it binds its other calls locally. */
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char arena[1 << 20] __attribute__((aligned(16)));
static size_t used;
/* volatile: the compiler may not assume that library calls leave them alone */
static volatile int mallocs, frees, callocs, reallocs;

/* Each block keeps its size in the 16 bytes before it. */
void *malloc(size_t n) {
  mallocs++;
  size_t need = (n + 15) / 16 * 16 + 16;
  if (need > sizeof arena - used) return NULL;
  char *p = arena + used + 16;
  *(size_t *)(p - 16) = n;
  used += need;
  return p;
}

void free(void *p) {
  if (p) frees++;
}

void *calloc(size_t n, size_t size) {
  callocs++;
  size_t total = n * size;
  if (size && total / size != n) return NULL;
  void *p = malloc(total);
  if (p) memset(p, 0, total);
  return p;
}

void *realloc(void *old, size_t n) {
  reallocs++;
  void *p = malloc(n);
  if (p && old) {
    size_t had = *(size_t *)((char *)old - 16);
    memcpy(p, old, had < n ? had : n);
  }
  return p;
}

int main(void) {
  int m0 = mallocs;
  char *s = strdup("copied by the library");
  int m1 = mallocs;
  regex_t re;
  int rc = regcomp(&re, "^co(p+)ied", REG_EXTENDED);
  int matched = rc == 0 && regexec(&re, s, 0, NULL, 0) == 0;
  int m2 = mallocs + callocs + reallocs;
  regfree(&re);
  int f0 = frees;
  FILE *f = fopen("rom/tests/libc/override_malloc", "r");
  int m3 = mallocs + callocs + reallocs;
  int c = f ? fgetc(f) : -1;
  if (f) fclose(f);
  free(s);
  printf("own allocator: strdup %d, regex %d %d, fopen %d %d, frees %d, in arena %d\n", m1 - m0,
         matched, m2 > m1, c == 0x7f, m3 > m2, frees > f0,
         (char *)s >= arena && (char *)s < arena + sizeof arena);
  return 0;
}
