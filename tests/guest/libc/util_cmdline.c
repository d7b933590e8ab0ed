/* The option parser and the argument splitter of libc.so. argv[1] picks the case; the
   arguments after it are the command line to parse (argv[0] stays the program's):
   none ARGS...          an empty option list
   all ARGS...           one option of every kind, a caller's h and help, a default of 0
   quiet ARGS...         the same with opterr 0
   badkind               a kind outside 0..6 after one option
   reparse               an error inside a cluster of short options, then a second parse
                         (which must not go on in the first one's cluster)
   extra TEXT DELIM      parse_cmdline_extra on TEXT ("-" for a null text)
   extra_keeps           a string taken from an option text outlives the call
   split TEXT...         __vqutil_parse_args on each TEXT
   split_words N [TAIL]  __vqutil_parse_args on N words, then TAIL */
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vq/util/parse_cmdline.h>

static void on_call(int v) { printf("call(%d)\n", v); }
static void on_call_arg(int v, char const *arg, int num) { printf("call_arg(%d, \"%s\", %d)\n", v, arg, num); }

static int num, count, limit, flag, verbose, level, caller_h, caller_help;
static char const *str;

static void show_targets(int r) {
  printf("result %d optind %d\n", r, optind);
  printf("num=%d count=%d limit=%d flag=%d verbose=%d level=%d h=%d help=%d str=%s\n", num, count, limit,
         flag, verbose, level, caller_h, caller_help, str ? str : "(none)");
}

/* One option of every kind; the caller's -h and --help are shadowed by the built-in help. */
#define ALL_OPTIONS                                                                   \
  'n', "number", "a number", opt_number, 0x1f, &num,                                  \
  's', "string", "a string", opt_string, "dflt", &str,                                \
  'v', "verbose", "more output", opt_increment, 0, &verbose,                          \
  'q', NULL, "less output", opt_decrement, 5, &level,                                 \
  ' ', "flag", NULL, opt_switch, 7, &flag,                                            \
  'c', "call", "call back", opt_call, 42, on_call,                                    \
  'a', "arg", "call back with the argument", opt_call_arg, 9, on_call_arg,            \
  ' ', "limit", "the limit", opt_number, 3, &limit,                                   \
  'k', NULL, NULL, opt_number, 0, &count,                                             \
  'h', "mine", "the caller's h", opt_switch, 1, &caller_h,                            \
  'x', "help", "the caller's help", opt_switch, 1, &caller_help,                      \
  0

static int parse_all(int argc, char const **argv) {
  int r = parse_cmdline(&argc, &argv, ALL_OPTIONS);
  show_targets(r);
  if (r == 0)
    for (int i = 0; i < argc; ++i)
      printf("rest[%d] %s\n", i, argv[i]);
  return r;
}

static void show_split(void) {
  printf("argc %d:", vqutil_argc);
  for (int i = 0; i < vqutil_argc; ++i)
    printf(" [%s]", vqutil_argv[i]);
  printf(vqutil_argv[vqutil_argc] ? " no null\n" : " null\n");
}

int main(int argc, char **argv) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (argc < 2)
    return 100;
  char const *c = argv[1];
  /* The command line to parse: the program's name and what follows the case. */
  argv[1] = argv[0];
  int pargc = argc - 1;
  char const **pargv = (char const **)argv + 1;

  if (!strcmp(c, "none")) {
    int r = parse_cmdline(&pargc, &pargv, 0);
    printf("result %d optind %d argc %d\n", r, optind, pargc);
  } else if (!strcmp(c, "all")) {
    parse_all(pargc, pargv);
  } else if (!strcmp(c, "quiet")) {
    opterr = 0;
    parse_all(pargc, pargv);
  } else if (!strcmp(c, "badkind")) {
    int r = parse_cmdline(&pargc, &pargv, 'n', "number", NULL, opt_number, 4, &num, 'z', NULL, NULL, 7, 0, &count,
                          ' ', "limit", NULL, opt_number, 3, &limit, 0);
    show_targets(r);
  } else if (!strcmp(c, "reparse")) {
    char const *first[] = {argv[0], "-v:c", NULL};
    parse_all(2, first);
    char const *second[] = {argv[0], "-v", NULL};
    parse_all(2, second);
  } else if (!strcmp(c, "extra") && argc == 4) {
    char const *text = strcmp(argv[2], "-") ? argv[2] : NULL;
    int r = parse_cmdline_extra("extra", text, argv[3][0], ALL_OPTIONS);
    show_targets(r);
  } else if (!strcmp(c, "extra_keeps")) {
    parse_cmdline_extra("extra", "-s;kept text", ';', ALL_OPTIONS);
    /* Reuse the stack the call ran on. */
    char junk[4096];
    memset(junk, 'J', sizeof junk);
    __asm__ volatile("" : : "r"(junk) : "memory");
    parse_cmdline_extra("extra", "a;b;c", ';', 's', "string", NULL, opt_string, str, &str, 0);
    printf("str=%s\n", str);
  } else if (!strcmp(c, "split")) {
    for (int i = 2; i < argc; ++i) {
      __vqutil_parse_args(argv[i]);
      show_split();
    }
  } else if (!strcmp(c, "split_words") && argc >= 3) {
    int n = atoi(argv[2]);
    char const *tail = argc > 3 ? argv[3] : "";
    char *text = malloc((size_t)n * 4 + strlen(tail) + 1), *p = text;
    for (int i = 0; i < n; ++i)
      p += sprintf(p, "w%d ", i);
    strcpy(p, tail);
    __vqutil_parse_args(text);
    printf("argc %d last [%s] null %d\n", vqutil_argc, vqutil_argc ? vqutil_argv[vqutil_argc - 1] : "",
           vqutil_argv[vqutil_argc] == NULL);
  } else {
    printf("no case %s\n", c);
    return 101;
  }
  return 0;
}
