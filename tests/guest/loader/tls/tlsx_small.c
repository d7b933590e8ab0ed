/* A small TLS block placed after a misaligned one: it fits into the gap left below it. */
__thread long small_v = 66;

long *small_addr(void) { return &small_v; }
