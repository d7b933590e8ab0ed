/* Calls into the target library through its own linkage table (built once with lazy and
   once with immediate binding). */
#include "reloc_lz.h"

int RL_CALLER(void) { return rl_lz_callee(); }
