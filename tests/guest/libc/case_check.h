/* Checks of the case-table test programs: a failed check prints the case, the line, the
   expression and both values, and counts; the program then reports "<case> FAILED".
   run_named_case runs the case its first argument names. */
#include <stdio.h>
#include <string.h>

static const char *case_name;
static int failures;

#define CHECK_EQ(a, b)                                                                    \
  do {                                                                                    \
    long long a_ = (long long)(a), b_ = (long long)(b);                                   \
    if (a_ != b_) {                                                                       \
      printf("%s FAIL line %d: %s = %lld, expected %lld\n", case_name, __LINE__, #a, a_, \
             b_);                                                                         \
      failures++;                                                                         \
    }                                                                                     \
  } while (0)
#define CHECK(c) CHECK_EQ(!!(c), 1)

struct test_case {
  const char *name;
  void (*run)(void);
};

/* Runs the case that argv[1] names: prints "<case> ok" and returns 0, or "<case> FAILED"
   and 1; 2 for a missing or unknown case. */
__attribute__((unused)) static int run_named_case(int argc, char **argv, const char *program,
                                                  const struct test_case *cases, unsigned n) {
  if (argc < 2) {
    printf("usage: %s CASE\n", program);
    return 2;
  }
  for (unsigned i = 0; i < n; i++)
    if (strcmp(argv[1], cases[i].name) == 0) {
      case_name = cases[i].name;
      cases[i].run();
      printf("%s %s\n", case_name, failures ? "FAILED" : "ok");
      return failures ? 1 : 0;
    }
  printf("unknown case %s\n", argv[1]);
  return 2;
}
