/* A fault inside the C library: strlen of an address nothing is mapped at. */
#include <string.h>

int main(void) {
  const char *volatile p = (const char *)16;
  return (int)strlen(p);
}
