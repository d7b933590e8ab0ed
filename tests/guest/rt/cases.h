/* The case table of a test program on the bare runtime: the first argument names the case,
   whose result is the exit status; further arguments parametrise it. */
#pragma once
#include "rt/vqrt.h"

struct rt_case {
  char const *name;
  int (*fn)(void);
};

/* The run's arguments, for the cases that take parameters (argv[2] on). */
static int rt_argc;
static char **rt_argv;

/* Runs the case of the n in `cases` that argv[1] names: its result; 100 without a name, 101
   (after "no case NAME") for an unknown one. */
__attribute__((unused)) static int rt_run_case(int argc, char **argv, struct rt_case const *cases,
                                               unsigned n) {
  rt_argc = argc;
  rt_argv = argv;
  if (argc < 2)
    return 100;
  for (unsigned i = 0; i < n; ++i)
    if (!strcmp(argv[1], cases[i].name))
      return cases[i].fn();
  vqrt_printf("no case %s\n", argv[1]);
  return 101;
}
