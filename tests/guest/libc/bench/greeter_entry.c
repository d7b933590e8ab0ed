/* The greeter's shape ending as soon as main is reached: the run's figures, less one exit
   notification, are those from the interpreter's entry to main. Also built against glibc
   for comparison. */
#include <unistd.h>

int main(void) { _exit(0); }
