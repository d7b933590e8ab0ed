/* General-dynamic thread-locals (built with the traditional dialect): every access calls
   __tls_get_addr with a (module, offset) pair from DTPMOD64/DTPREL64 relocations. */
__thread int gd_val = 22;
__thread char gd_zero[40];
extern __thread int prog_x, ie_val, desc_val;

int *gd_own(void) { return &gd_val; }
char *gd_zero_block(void) { return gd_zero; }
int *gd_prog_x(void) { return &prog_x; }
int *gd_ie_val(void) { return &ie_val; }
int *gd_desc_val(void) { return &desc_val; }
