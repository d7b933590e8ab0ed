/* A newcomer's first program, built with the SDK's vq-cc and run with its vqrun. */
#include <math.h>
#include <stdio.h>

int main(int argc, char **argv) {
  printf("hello, %s: sqrt(2) = %.3f\n", argc > 1 ? argv[1] : "world", sqrt(2.0));
  return 0;
}
