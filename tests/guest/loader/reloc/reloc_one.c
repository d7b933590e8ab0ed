/* A small library for the debug output: one function, one data reference. */
int rl_one_var = 1;
int *rl_one_ptr = &rl_one_var;
int rl_one(void) { return *rl_one_ptr; }
