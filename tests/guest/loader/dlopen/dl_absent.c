/* Built only to be needed: it is not installed where the loader looks. */
int absent_fn(void) { return 1; }
