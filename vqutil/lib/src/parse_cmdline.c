/* The option parser: descriptors become a table, a getopt string and a long-option table,
   built on the stack for one call, and getopt_long_only does the scanning. */
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vq/util/parse_cmdline.h>

typedef void (*opt_call_fn)(int);
typedef void (*opt_call_arg_fn)(int, char const *, int);

/* One option of the internal table; entry 0 is the built-in help. */
struct opt_entry {
  int kind;
  int letter; /* ' ': no short form */
  char const *name;
  char const *comment;
  union {
    int *i;
    char const **s;
    opt_call_fn call;
    opt_call_arg_fn call_arg;
  } target;
  /* For numbers and strings this is the default shown in the help; for switches and callbacks it
     is the value stored or passed on use. */
  union {
    int i;
    char const *s;
  } value;
};

/* Decides both the ':' in the short string and required_argument in the long table, so the two
   forms agree and apply() gets an argument text for these kinds. */
static int takes_argument(int kind) {
  return kind == opt_number || kind == opt_string || kind == opt_call_arg;
}

/* Stores the defaults and counts the options; -1 at the first unknown kind. */
static int store_defaults(int first_short, va_list descriptors) {
  va_list ap;
  va_copy(ap, descriptors);
  int n = 0;
  for (int letter = first_short; letter != 0; letter = va_arg(ap, int), ++n) {
    (void)va_arg(ap, char const *); /* long name */
    (void)va_arg(ap, char const *); /* comment */
    int kind = va_arg(ap, int);
    switch (kind) {
    case opt_number:
    case opt_increment:
    case opt_decrement: {
      int def = va_arg(ap, int);
      int *target = va_arg(ap, int *);
      if (target)
        *target = def;
      break;
    }
    case opt_string: {
      char const *def = va_arg(ap, char const *);
      char const **target = va_arg(ap, char const **);
      if (target)
        *target = def;
      break;
    }
    /* Nothing is stored for these kinds until apply() sees the option, but both fields must still
       be consumed to stay aligned with the next descriptor. */
    case opt_switch:
    case opt_call:
    case opt_call_arg:
      (void)va_arg(ap, int);
      (void)va_arg(ap, void *);
      break;
    /* An unknown kind leaves the types of the following arguments unknown, so the walk cannot go
       on. Defaults stored before it stay written. */
    default:
      va_end(ap);
      return -1;
    }
  }
  va_end(ap);
  return n;
}

/* Fills e[1] to e[n] in the same argument order as store_defaults(), which has already counted n
   and rejected unknown kinds. The caller provides n + 1 slots. */
static void read_entries(struct opt_entry *e, int n, int first_short, va_list descriptors) {
  va_list ap;
  va_copy(ap, descriptors);
  e[0] = (struct opt_entry){.kind = opt_switch, .letter = 'h', .name = "help", .comment = "this help"};
  for (int i = 1; i <= n; ++i) {
    e[i].letter = i == 1 ? first_short : va_arg(ap, int);
    e[i].name = va_arg(ap, char const *);
    e[i].comment = va_arg(ap, char const *);
    e[i].kind = va_arg(ap, int);
    switch (e[i].kind) {
    case opt_string:
      e[i].value.s = va_arg(ap, char const *);
      e[i].target.s = va_arg(ap, char const **);
      break;
    case opt_call:
      e[i].value.i = va_arg(ap, int);
      e[i].target.call = va_arg(ap, opt_call_fn);
      break;
    case opt_call_arg:
      e[i].value.i = va_arg(ap, int);
      e[i].target.call_arg = va_arg(ap, opt_call_arg_fn);
      break;
    default:
      e[i].value.i = va_arg(ap, int);
      e[i].target.i = va_arg(ap, int *);
      break;
    }
  }
  va_end(ap);
}

static void print_usage(char const *argv0, struct opt_entry const *e, int n) {
  printf("Usage: %s <options>. Option list:\n", argv0);
  for (int i = 0; i <= n; ++i) {
    char short_part[3] = {0};
    if (e[i].letter != ' ') {
      short_part[0] = '-';
      short_part[1] = (char)e[i].letter;
    }
    char const *suffix = e[i].kind == opt_number ? " num" : e[i].kind == opt_string ? " string" : "";
    /* The return value of printf is the width used, so the comments line up: " [ -n | --num num ]"
       takes 19 columns and gets 6 of padding. */
    int w = printf(" [ %s%s%s%s%s ]", short_part, e[i].letter != ' ' && e[i].name ? " | " : "",
                   e[i].name ? "--" : "", e[i].name ? e[i].name : "", suffix);
    if (e[i].comment)
      printf(" %*s- %s", w < 25 ? 25 - w : 0, "", e[i].comment);
    if (e[i].kind == opt_number)
      printf(" (%#x)", e[i].value.i);
    else if (e[i].kind == opt_string && e[i].value.s)
      printf(" (\"%s\")", e[i].value.s);
    printf("\n");
  }
}

/* Whether an applied option handed out its argument string (which must then stay). */
static int apply(struct opt_entry const *e, char const *arg) {
  switch (e->kind) {
  /* Base 0 accepts decimal, hexadecimal and octal: 0x10 gives 16, 010 gives 8, and text without a
     number gives 0. */
  case opt_number:
    if (e->target.i)
      *e->target.i = (int)strtol(arg, NULL, 0);
    return 0;
  case opt_switch:
    if (e->target.i)
      *e->target.i = e->value.i;
    return 0;
  case opt_string:
    if (e->target.s)
      *e->target.s = arg;
    return 1;
  case opt_call:
    if (e->target.call)
      e->target.call(e->value.i);
    return 0;
  case opt_call_arg:
    if (e->target.call_arg)
      e->target.call_arg(e->value.i, arg, (int)strtol(arg, NULL, 0));
    return 1;
  /* Counts from the default stored earlier, so giving the option twice on a default of 0 yields 2. */
  case opt_increment:
    if (e->target.i)
      ++*e->target.i;
    return 0;
  case opt_decrement:
    if (e->target.i)
      --*e->target.i;
    return 0;
  }
  return 0;
}

/* Returns 0 after a full scan, with argc and argv moved past the options: with a plain switch -v,
   {prog, -v, x, y} becomes argc 2 and argv {x, y}. On other results both stay as passed. kept_arg
   is set through a pointer so that the caller learns of handed-out strings even when a later
   option ends the scan with help or an error. */
static int parse(int *argc, char const ***argv, int first_short, va_list descriptors, int *kept_arg) {
  int n = store_defaults(first_short, descriptors);
  if (n < 0)
    return PARSE_CMDLINE_BAD_KIND;

  struct opt_entry e[n + 1];
  read_entries(e, n, first_short, descriptors);

  /* Room for 'h', a letter and a ':' per option, and the final zero. */
  char shorts[2 * n + 2];
  int s = 0;
  shorts[s++] = 'h';
  int longs_n = 1;
  for (int i = 1; i <= n; ++i) {
    if (e[i].letter != ' ') {
      shorts[s++] = (char)e[i].letter;
      if (takes_argument(e[i].kind))
        shorts[s++] = ':';
    }
    if (e[i].name)
      ++longs_n;
  }
  shorts[s] = 0;

  int matched = 0;
  struct option longs[longs_n + 1];
  /* With a flag pointer set, getopt returns 0 and writes the table index to matched, so options
     without a letter can be told apart. */
  longs[0] = (struct option){"help", no_argument, &matched, 0};
  for (int i = 1, l = 1; i <= n; ++i)
    if (e[i].name)
      longs[l++] = (struct option){e[i].name, takes_argument(e[i].kind) ? required_argument : no_argument,
                                   &matched, i};
  longs[longs_n] = (struct option){0, 0, 0, 0};

  /* Scan from the first argument with getopt's state reset: a previous scan may have left
     it inside an argument vector that no longer exists. */
  optind = 0;
  for (;;) {
    int c = getopt_long_only(*argc, (char *const *)*argv, shorts, longs, NULL);
    if (c == -1) {
      if (optind > 0) {
        *argc -= optind;
        *argv += optind;
      }
      optind = 1;
      return 0;
    }
    /* Letters are looked up from entry 0 on, so the built-in help wins if a descriptor also uses
       'h'. */
    int i = -1;
    if (c == 0)
      i = matched;
    else if (c != '?')
      for (int k = 0; k <= n; ++k)
        if (e[k].letter == c) {
          i = k;
          break;
        }
    if (i < 0 || i > n) {
      /* With opterr cleared, unknown options and missing arguments are passed over and the scan
         goes on. */
      if (!opterr)
        continue;
      /* A long option's missing argument leaves its table index in optopt. */
      printf("Unrecognized option: - %c\n", optopt > ' ' && optopt < 127 ? optopt : '?');
      print_usage((*argv)[0], e, n);
      optind = 1;
      return PARSE_CMDLINE_BAD_OPTION;
    }
    if (i == 0) {
      print_usage((*argv)[0], e, n);
      optind = 1;
      return PARSE_CMDLINE_HELP;
    }
    *kept_arg |= apply(&e[i], optarg);
  }
}

int parse_cmdlinev(int *argc, char const ***argv, int first_short, va_list descriptors) {
  int kept = 0;
  return parse(argc, argv, first_short, descriptors, &kept);
}

int parse_cmdline(int *argc, char const ***argv, int first_short, ...) {
  va_list ap;
  va_start(ap, first_short);
  int r = parse_cmdlinev(argc, argv, first_short, ap);
  va_end(ap);
  return r;
}

int parse_cmdline_extra(char const *argv0, char const *text, char delimiter, int first_short, ...) {
  /* The text may come from a file: its copy and the argument vector are sized by it, so
     they live on the heap. The copy is kept when an option took a string from it. */
  size_t len = text ? strlen(text) : 0;
  /* Two delimiters in a row give an empty argument, but one at the very end adds none: "a,b,"
     split at ',' gives argv0, a and b, so count is 3. */
  size_t count = 1;
  for (size_t i = 0; i + 1 < len; ++i)
    count += text[i] == delimiter;
  count += len > 0;
  char *copy = malloc(len + 1);
  char const **args = malloc((count + 1) * sizeof *args);
  if (!copy || !args) {
    free(copy);
    free(args);
    return PARSE_CMDLINE_BAD_OPTION;
  }
  memcpy(copy, text ? text : "", len + 1);
  args[0] = argv0;
  size_t a = 1;
  if (len)
    args[a++] = copy;
  for (size_t i = 0; i < len; ++i)
    if (copy[i] == delimiter) {
      copy[i] = 0;
      if (i + 1 < len)
        args[a++] = copy + i + 1;
    }
  args[count] = NULL;

  int argc = (int)count;
  char const **argv = args;
  int kept = 0;
  va_list ap;
  va_start(ap, first_short);
  /* argc was narrowed to int above, so a larger count is refused before parse() uses it. */
  int r = count > INT_MAX ? PARSE_CMDLINE_BAD_OPTION : parse(&argc, &argv, first_short, ap, &kept);
  va_end(ap);
  /* Kept strings point into copy, not into args, so the vector can go in either case. */
  free(args);
  if (!kept)
    free(copy);
  return r;
}

/* ---------------------------------------------------------------- argument splitting */

char *vqutil_argv[VQUTIL_ARGV_SIZE];
int vqutil_argc;

static int is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/* Splits text in place: the arguments point into the caller's buffer, which must be writable and
   outlive their use. Null or blank text gives zero arguments. */
void __vqutil_parse_args(char *text) {
  vqutil_argc = 0;
  while (text) {
    while (*text && is_blank(*text))
      ++text;
    if (!*text)
      break;
    /* Only an argument that is really there is reported as cut off. */
    if (vqutil_argc == VQUTIL_ARGV_SIZE - 1) {
      printf("WARNING: parse_args() truncated at %dth argument!\n", VQUTIL_ARGV_SIZE);
      break;
    }
    /* A quote counts only at the start of an argument: "a b" is one argument, while a"b c" splits
       at the blank. An unclosed quote runs to the end of the text. */
    char quote = *text == '"' || *text == '\'' ? *text : 0;
    if (quote)
      ++text;
    vqutil_argv[vqutil_argc++] = text;
    while (*text && (quote ? *text != quote : !is_blank(*text)))
      ++text;
    if (!*text)
      break;
    *text++ = 0;
  }
  /* The limit of VQUTIL_ARGV_SIZE - 1 arguments keeps this slot free. */
  vqutil_argv[vqutil_argc] = NULL;
}
