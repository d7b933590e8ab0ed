/* Linked with -z nodelete: its state survives dlclose. */
#include <stdio.h>

int counter;

int bump(void) { return ++counter; }

__attribute__((destructor)) static void fini(void) { printf("fini nodelete %d\n", counter); }
