/* Prints the error text of every code given as an argument ("(null)" for no text). */
#include "rt/vqrt.h"
#include <vq/sys/err.h>

static long parse(char const *s) {
  int neg = *s == '-';
  long v = 0;
  for (s += neg; *s; ++s)
    v = v * 10 + (*s - '0');
  return neg ? -v : v;
}

int main(int argc, char **argv, char **envp) {
  (void)envp;
  for (int i = 1; i < argc; ++i) {
    char const *t = vqsys_errtostr(parse(argv[i]));
    vqrt_printf("%s=%s\n", argv[i], t ? t : "(null)");
  }
  return 0;
}
