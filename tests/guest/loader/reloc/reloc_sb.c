/* Second library of the symbol cases: the global definitions behind the first library's,
   the call target, and an initialised object the program copies. */
int rl_pick_weak(void) { return 'B'; }
int rl_pick_local(void) { return 'B'; }

__attribute__((visibility("hidden"))) int rl_target_impl(void) { return 7; }
extern int rl_target(void) __attribute__((alias("rl_target_impl")));
void *rl_target_real(void) { return (void *)rl_target_impl; }

int rl_data[4] = {11, 22, 33, 44};
int rl_data_read(int i) { return rl_data[i]; }
