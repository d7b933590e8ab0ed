/* A library whose finaliser writes "lib fini" once the program has asked for it. */
#include <string.h>
#include <unistd.h>

#include "start_lib.h"

static int announced;

void start_lib_announce(void) { announced = 1; }

__attribute__((destructor)) static void lib_fini(void) {
  if (announced) write(1, "lib fini\n", 9);
}
