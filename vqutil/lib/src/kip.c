/*
 * Searches the feature strings of the kernel info page, which lie back to back after the version
 * banner and end with an empty string. Both queries start at feature_strings() and step with
 * next_string().
 */
#include <vq/util/kip.h>

static char const *feature_strings(void const *kip) {
  unsigned char v = ((unsigned char const *)kip)[VQ_KIP_VERSION_BYTE];
  /* The byte gives the banner's offset in units of 16 bytes: 20 means offset 320. */
  char const *s = (char const *)kip + 16 * (unsigned long)v;
  while (*s) /* the version banner */
    ++s;
  return s + 1;
}

static char const *next_string(char const *s) {
  while (*s)
    ++s;
  return s + 1;
}

static int same(char const *a, char const *b) {
  while (*a && *a == *b)
    ++a, ++b;
  return *a == *b;
}

int vqutil_kip_kernel_has_feature(void const *kip, char const *name) {
  for (char const *s = feature_strings(kip); *s; s = next_string(s))
    if (same(s, name))
      return 1;
  return 0;
}

static int digit_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z')
    return c - 'A' + 10;
  /* Larger than any base used here, so such a character ends the number. */
  return 99;
}

/* strtoul with base 0: leading white space, a sign, "0x" for hex, "0" for octal;
   saturates at the largest value. */
static unsigned long parse_ulong(char const *s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
    ++s;
  int neg = 0;
  if (*s == '+' || *s == '-')
    neg = *s++ == '-';
  unsigned base = 10;
  /* Hex needs a digit after the x: "0xg" is taken as octal and gives 0. */
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digit_value(s[2]) < 16) {
    base = 16;
    s += 2;
  } else if (s[0] == '0') {
    base = 8;
  }
  unsigned long v = 0;
  int overflow = 0;
  for (int d; (d = digit_value(*s)) < (int)base; ++s) {
    /* Tested before the multiplication, which would wrap silently. The loop still runs on to the
       last digit, and overflow then wins over a minus sign. */
    if (v > (~0UL - (unsigned)d) / base)
      overflow = 1;
    v = v * base + (unsigned)d;
  }
  if (overflow)
    return ~0UL;
  return neg ? -v : v;
}

unsigned long vqutil_kip_kernel_abi_version(void const *kip) {
  static char const prefix[] = "abiver:";
  for (char const *s = feature_strings(kip); *s; s = next_string(s)) {
    unsigned i = 0;
    while (i < sizeof prefix - 1 && s[i] == prefix[i])
      ++i;
    if (i == sizeof prefix - 1)
      return parse_ulong(s + i);
  }
  return 0;
}
