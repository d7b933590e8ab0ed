/* A library that reaches its own function through its global offset table; the program
   defines the same name. The test makes the definition protected. */
int rl_prot(void) { return 'L'; }
int rl_prot_call(void) {
  int (*volatile f)(void) = rl_prot;
  return f();
}
