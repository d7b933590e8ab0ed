/* Allocates until the memory allocator says no: malloc in blocks of 1 MiB, each touched, then
   mmap. Prints how far it got and the error. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#define BLOCK (1 << 20)
#define MAX_BLOCKS 4096

static void *blocks[MAX_BLOCKS];

static void touch(char *p) {
  for (size_t i = 0; i < BLOCK; i += 4096)
    p[i] = 1;
}

int main(void) {
  int n = 0;
  errno = 0;
  while (n < MAX_BLOCKS && (blocks[n] = malloc(BLOCK)) != NULL)
    touch(blocks[n++]);
  printf("malloc %d MiB, then %s\n", n, errno == ENOMEM ? "ENOMEM" : strerror(errno));
  errno = 0;
  void *m = mmap(NULL, BLOCK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  printf("mmap %s\n", m != MAP_FAILED ? "mapped" : errno == ENOMEM ? "ENOMEM" : strerror(errno));
  return 0;
}
