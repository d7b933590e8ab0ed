/* A shared library of the example project. */
#include <stdio.h>

#include "greet.h"

int greet(char const *who) { return printf("greetings, %s, from libgreet.so\n", who); }
