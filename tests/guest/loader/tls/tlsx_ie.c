/* Initial-exec thread-locals in a library: offsets from the thread pointer come from
   TPREL64 relocations, its own variables' and the program's. */
__thread int ie_val = 11;
__thread long ie_zero[6];
extern __thread int prog_x;

int *ie_own(void) { return &ie_val; }
long *ie_zero_block(void) { return ie_zero; }
int *ie_prog_x(void) { return &prog_x; }
