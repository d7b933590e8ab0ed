/* Checks of the case-table test programs: a failed check prints the case, the line, the
   expression and both values, and counts; the program then reports "<case> FAILED". */
#include <stdio.h>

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
