/* Thread-local variables of a library loaded later: tls_counter through the access model
   the build chooses (descriptors, or __tls_get_addr with -mtls-dialect=trad). */
__thread char tls_pad[24] = {1};
__thread int tls_counter = 5;

int *tls_addr(void) { return &tls_counter; }

int tls_bump(void) { return ++tls_counter; }
