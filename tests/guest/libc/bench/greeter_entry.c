/* The greeter's shape, stopped at the first instruction of main by a breakpoint: the run's
   figures are those from the interpreter's entry to main. Also built against glibc and musl. */
int main(void) { __builtin_trap(); }
