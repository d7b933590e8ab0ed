/* A library without dependencies: it is initialised before libc, so its initialiser sees
   the heap before anything has grown it. */
void *uclibc_morecore(long increment);

static void *initial_break = (void *)1;

__attribute__((constructor)) static void probe(void) { initial_break = uclibc_morecore(0); }

void *mem_probe_initial_break(void) { return initial_break; }
