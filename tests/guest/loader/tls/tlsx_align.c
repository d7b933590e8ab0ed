/* A TLS segment that starts 8 bytes past a 64-byte boundary (see tls_misaligned.ld): the
   block must be placed so that `big` still lands on a 64-byte boundary. */
__thread long small = 7;
__thread char big[8] __attribute__((aligned(64)));

long *align_small(void) { return &small; }
char *align_big(void) { return big; }
