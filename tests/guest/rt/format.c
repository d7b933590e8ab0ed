/* A small vsnprintf for test programs: %d %i %u %x %X %p %s %c %%, with l/ll/z, width and 0. */
#include "vqrt.h"

/* len counts the characters produced, not those stored, so it may pass size and give the caller
   the full untruncated length. */
typedef struct {
  char *buf;
  size_t size, len;
} out_t;

static void put(out_t *o, char c) {
  /* One byte stays reserved for the terminator. With size 0 the test is false from the start, so
     buf is not written. */
  if (o->len + 1 < o->size)
    o->buf[o->len] = c;
  ++o->len;
}

static void put_num(out_t *o, unsigned long v, unsigned base, int neg, int width, int zero, int upper) {
  char tmp[24];
  int n = 0;
  char const *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  /* Digits come out lowest first and are replayed backwards below. The do loop makes 0 print as
     one digit, and 24 bytes hold the 20 decimal digits of the largest 64-bit value. */
  do {
    tmp[n++] = digits[v % base];
    v /= base;
  } while (v);
  int total = n + neg;
  /* The sign goes before zero padding but after space padding: -5 in width 4 gives "-005" or "
     -5". */
  if (neg && zero)
    put(o, '-');
  for (; total < width; ++total)
    put(o, zero ? '0' : ' ');
  if (neg && !zero)
    put(o, '-');
  while (n)
    put(o, tmp[--n]);
}

int vqrt_vsnprintf(char *buf, size_t size, char const *fmt, va_list ap) {
  out_t o = {buf, size, 0};
  for (; *fmt; ++fmt) {
    if (*fmt != '%') {
      put(&o, *fmt);
      continue;
    }
    ++fmt;
    int zero = 0, width = 0, lng = 0;
    if (*fmt == '0')
      zero = 1, ++fmt;
    while (*fmt >= '0' && *fmt <= '9')
      width = width * 10 + (*fmt++ - '0');
    while (*fmt == 'l' || *fmt == 'z')
      lng = 1, ++fmt;
    switch (*fmt) {
    case 'd':
    case 'i': {
      long v = lng ? va_arg(ap, long) : va_arg(ap, int);
      /* Negating as unsigned keeps the most negative long well defined, where -v would overflow. */
      put_num(&o, v < 0 ? -(unsigned long)v : (unsigned long)v, 10, v < 0, width, zero, 0);
      break;
    }
    case 'u':
      put_num(&o, lng ? va_arg(ap, unsigned long) : va_arg(ap, unsigned), 10, 0, width, zero, 0);
      break;
    case 'x':
    case 'X':
      put_num(&o, lng ? va_arg(ap, unsigned long) : va_arg(ap, unsigned), 16, 0, width, zero, *fmt == 'X');
      break;
    case 'p':
      put(&o, '0');
      put(&o, 'x');
      put_num(&o, (unsigned long)va_arg(ap, void *), 16, 0, width, zero, 0);
      break;
    case 's': {
      char const *s = va_arg(ap, char const *);
      if (!s)
        s = "(null)";
      while (*s)
        put(&o, *s++);
      break;
    }
    case 'c':
      put(&o, (char)va_arg(ap, int));
      break;
    case '%':
      put(&o, '%');
      break;
    case 0:
      /* A lone % at the end of the format steps back, so that the loop's own increment lands on
         the terminator instead of passing it. */
      --fmt;
      break;
    default:
      put(&o, '%');
      put(&o, *fmt);
    }
  }
  if (size)
    buf[o.len < size ? o.len : size - 1] = 0;
  return (int)o.len;
}

int vqrt_snprintf(char *buf, size_t size, char const *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vqrt_vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

int vqrt_vprintf(char const *fmt, va_list ap) {
  char buf[1024];
  int n = vqrt_vsnprintf(buf, sizeof buf, fmt, ap);
  /* n is the untruncated length, so it is clipped to what buf holds: for n = 2000, 1023 bytes are
     printed and 2000 is returned. */
  vqrt_printn(buf, (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1);
  return n;
}

int vqrt_printf(char const *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vqrt_vprintf(fmt, ap);
  va_end(ap);
  return n;
}
