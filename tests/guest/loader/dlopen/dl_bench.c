/* The library the dlopen figure loads and unloads: one function, no initialisers. */
int bench_value(void) { return 1; }
