/* One library of the initialisation-order case; RL_NAME names it in its messages. */
#include "fx_print.h"

__attribute__((constructor)) static void init(void) { fx_print("init %s\n", RL_NAME); }
__attribute__((destructor)) static void fini(void) { fx_print("fini %s\n", RL_NAME); }
