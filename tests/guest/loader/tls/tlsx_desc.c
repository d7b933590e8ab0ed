/* Thread-locals reached through TLS descriptors, resolved on first use: a global one, a
   hidden one (defined here without lookup), a zero-initialised block and other modules'. */
__thread int desc_val = 33;
__thread long desc_zero[5];
__attribute__((visibility("hidden"))) __thread int desc_hidden = 44;
extern __thread int prog_x, ie_val, gd_val;

int *desc_own(void) { return &desc_val; }
int *desc_hidden_addr(void) { return &desc_hidden; }
long *desc_zero_block(void) { return desc_zero; }
int *desc_prog_x(void) { return &prog_x; }
int *desc_ie_val(void) { return &ie_val; }
int *desc_gd_val(void) { return &gd_val; }
