/* The example project's program: calls its library and the math library. */
#include <math.h>
#include <stdio.h>

#include "greet.h"

int main(int argc, char **argv) {
  int n = greet(argc > 1 ? argv[1] : "world");
  printf("%d characters, cbrt(27) = %.1f\n", n, cbrt(27.0));
  return 0;
}
