/* Shaped like the C++ support library: needs fx_c and calls it through its PLT. */
#include "fx_print.h"

int fx_c_value(void);

__attribute__((constructor)) static void init(void) { fx_print("init fx_sup\n"); }
__attribute__((destructor)) static void fini(void) { fx_print("fini fx_sup\n"); }

int fx_sup_call(void) { return fx_c_value() + 1; }
