/* First library of the symbol cases: a weak definition, a definition the test turns local,
   a call and a data reference to a function of the second library, weak undefined
   references. */
int rl_target(void);
extern int rl_nowhere(void) __attribute__((weak));
extern int rl_nowhere_arr[] __attribute__((weak));

__attribute__((weak)) int rl_pick_weak(void) { return 'A'; }
int rl_pick_local(void) { return 'A'; }

int rl_call_target(void) { return rl_target(); }
void *rl_target_ref(void) { return (void *)rl_target; }

void *rl_weak_fn(void) { return (void *)rl_nowhere; }
int *rl_weak_ptr = &rl_nowhere_arr[4];
