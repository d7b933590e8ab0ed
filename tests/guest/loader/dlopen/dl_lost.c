/* Needs a library that is not in the rom. */
int absent_fn(void);

int lost(void) { return absent_fn(); }
