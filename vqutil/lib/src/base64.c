/*
 * Converts between bytes and base64 text, three bytes to four characters, in buffers the caller
 * has to free. The encoder handles whole triples first and then pads a rest of one or two bytes.
 * The decoder gathers six-bit values in a group and writes three bytes whenever four values have
 * arrived.
 */
#include <stddef.h>
#include <vq/util/base64.h>

extern void *malloc(size_t size);

static char const alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char *base64_encode(char const *in, unsigned len, char **out) {
  /* The text takes 4 characters per started triple plus the NUL. Twice the length covers that from
     5 bytes on; below that 9 does, as 4 bytes need 8 + 1. */
  size_t size = 2 * (size_t)len > 9 ? 2 * (size_t)len : 9;
  char *o = malloc(size);
  *out = o;
  if (!o)
    return NULL;
  /* Unsigned, so that bytes from 0x80 on do not sign-extend over their neighbours in v. */
  unsigned char const *p = (unsigned char const *)in;
  unsigned i = 0;
  for (; i + 3 <= len; i += 3) {
    unsigned long v = (unsigned long)p[i] << 16 | (unsigned long)p[i + 1] << 8 | p[i + 2];
    *o++ = alphabet[v >> 18 & 63];
    *o++ = alphabet[v >> 12 & 63];
    *o++ = alphabet[v >> 6 & 63];
    *o++ = alphabet[v & 63];
  }
  if (len - i == 1) {
    unsigned long v = (unsigned long)p[i] << 16;
    *o++ = alphabet[v >> 18 & 63];
    *o++ = alphabet[v >> 12 & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (len - i == 2) {
    unsigned long v = (unsigned long)p[i] << 16 | (unsigned long)p[i + 1] << 8;
    *o++ = alphabet[v >> 18 & 63];
    *o++ = alphabet[v >> 12 & 63];
    *o++ = alphabet[v >> 6 & 63];
    *o++ = '=';
  }
  *o = 0;
  return *out;
}

static int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

void base64_decode(char const *in, unsigned len, char **out) {
  /* The result with its NUL never needs more than len bytes, except for empty input. */
  unsigned char *o = malloc(len ? len : 1);
  *out = (char *)o;
  if (!o)
    return;
  unsigned long group = 0;
  unsigned n = 0;
  for (unsigned i = 0; i < len; ++i) {
    int s = sextet((unsigned char)in[i]);
    if (s < 0)
      continue;
    group = group << 6 | (unsigned)s;
    if (++n == 4) {
      *o++ = (unsigned char)(group >> 16);
      *o++ = (unsigned char)(group >> 8);
      *o++ = (unsigned char)group;
      group = 0;
      n = 0;
    }
  }
  /* Two left-over characters carry 12 bits, one byte and 4 spare bits; three carry 18, two bytes
     and 2 spare. A single one is dropped. */
  if (n == 2) {
    *o++ = (unsigned char)(group >> 4);
  } else if (n == 3) {
    *o++ = (unsigned char)(group >> 10);
    *o++ = (unsigned char)(group >> 2);
  }
  *o = 0;
}
