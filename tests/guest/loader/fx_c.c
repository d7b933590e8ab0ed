/* Shaped like the C library of the greeter: needed last before the loader, initialised first. */
#include "fx_print.h"

__attribute__((constructor)) static void init(void) { fx_print("init fx_c\n"); }
__attribute__((destructor)) static void fini(void) { fx_print("fini fx_c\n"); }

int fx_c_value(void) { return 42; }
