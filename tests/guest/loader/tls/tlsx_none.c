/* A library without thread-locals; tests turn a copy's GNU_STACK header into an empty
   PT_TLS ahead of its GNU_RELRO. */
int none_value(void) { return 9; }
