/* Command-line options described in one call: each option is a run of six variadic
   arguments (short letter, long name, comment, kind, two kind-specific values), the list
   ends with a short letter 0. A built-in -h / --help prints the usage list. */
#pragma once
#include <stdarg.h>
#include <vq/sys/compiler.h>

VQ_BEGIN_DECLS

/* Option kinds, with what values 5 and 6 of a descriptor are. */
enum {
  opt_number = 0,    /* int default, int *target: *target = strtol(arg, 0, 0) */
  opt_switch = 1,    /* int value, int *target: *target = value */
  opt_string = 2,    /* char const *default, char const **target: *target = arg */
  opt_call = 3,      /* int value, void (*)(int): called with value */
  opt_call_arg = 4,  /* int value, void (*)(int, char const *, int): value, arg, strtol(arg) */
  opt_increment = 5, /* int default, int *target: ++*target */
  opt_decrement = 6, /* int default, int *target: --*target */
};

/* Results: 0, or one of these. */
enum {
  PARSE_CMDLINE_BAD_KIND = -1,    /* a descriptor's kind is outside 0..6 */
  PARSE_CMDLINE_BAD_OPTION = -3,  /* unrecognised option or missing argument */
  PARSE_CMDLINE_HELP = -4,        /* help requested (usage printed) */
};

/* Parses *argc / *argv with getopt_long_only (long names after one dash too). On success
   *argc and *argv are left with the non-option arguments. optind is left at 1. */
int parse_cmdline(int *argc, char const ***argv, int first_short, ...);
int parse_cmdlinev(int *argc, char const ***argv, int first_short, va_list descriptors);

/* Parses the options in `text`, cut at every `delimiter` into arguments after argv0 (an
   empty piece is an empty argument, a delimiter at the very end adds none). Strings that
   options store stay valid after the call. */
int parse_cmdline_extra(char const *argv0, char const *text, char delimiter, int first_short, ...);

/* Splits `text` in place at spaces, tabs, newlines and carriage returns into vqutil_argv
   (null-terminated, at most 49 arguments) and vqutil_argc; an argument starting with a
   single or double quote runs to the next quote of the same kind. */
enum { VQUTIL_ARGV_SIZE = 50 };
extern char *vqutil_argv[VQUTIL_ARGV_SIZE];
extern int vqutil_argc;
void __vqutil_parse_args(char *text);

VQ_END_DECLS
