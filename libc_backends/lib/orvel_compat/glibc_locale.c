/* The locale objects of the __-prefixed locale functions that code built against glibc's
   headers calls (GCC's C++ library: its ctype<char> reads the classification and case
   tables straight out of the object). Such an object has glibc's public layout in front,
   with tables filled from this library's locale, which follows it; every __ function
   unwraps it and calls this library's own. The classification bits are those of <ctype.h>,
   which match glibc's. */
#include <ctype.h>
#include <langinfo.h>
#include <locale.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>
#include <wctype.h>

enum { TABLE = 384, TABLE_BIAS = 128 }; /* indexed -128..255 */

struct glibc_locale {
  void *locales[13];
  const unsigned short *ctype_b;
  const int *ctype_tolower;
  const int *ctype_toupper;
  const char *names[13];
  /* ours */
  locale_t real;
  unsigned short classes[TABLE];
  int lower[TABLE];
  int upper[TABLE];
};

_Static_assert(offsetof(struct glibc_locale, ctype_b) == 104, "glibc's __ctype_b");
_Static_assert(offsetof(struct glibc_locale, ctype_tolower) == 112, "glibc's __ctype_tolower");
_Static_assert(offsetof(struct glibc_locale, ctype_toupper) == 120, "glibc's __ctype_toupper");
_Static_assert(offsetof(struct glibc_locale, names) == 128, "glibc's __names");

static unsigned short classes_of(int c, locale_t l) {
  unsigned short m = 0;
  if (isupper_l(c, l)) m |= _ISupper;
  if (islower_l(c, l)) m |= _ISlower;
  if (isalpha_l(c, l)) m |= _ISalpha;
  if (isdigit_l(c, l)) m |= _ISdigit;
  if (isxdigit_l(c, l)) m |= _ISxdigit;
  if (isspace_l(c, l)) m |= _ISspace;
  if (isprint_l(c, l)) m |= _ISprint;
  if (isgraph_l(c, l)) m |= _ISgraph;
  if (isblank_l(c, l)) m |= _ISblank;
  if (iscntrl_l(c, l)) m |= _IScntrl;
  if (ispunct_l(c, l)) m |= _ISpunct;
  if (isalnum_l(c, l)) m |= _ISalnum;
  return m;
}

/* Signed chars -128..-2 classify as their unsigned values; -1 is EOF and nothing. */
static void fill(struct glibc_locale *g) {
  for (int c = -128; c < 256; c++) {
    int u = c < 0 ? c + 256 : c;
    int i = c + TABLE_BIAS;
    g->classes[i] = c == -1 ? 0 : classes_of(u, g->real);
    g->lower[i] = c < 0 ? c : tolower_l(c, g->real);
    g->upper[i] = c < 0 ? c : toupper_l(c, g->real);
  }
  g->ctype_b = g->classes + TABLE_BIAS;
  g->ctype_tolower = g->lower + TABLE_BIAS;
  g->ctype_toupper = g->upper + TABLE_BIAS;
  static char const c_name[] = "C";
  for (int i = 0; i < 13; i++) g->names[i] = c_name;
}

static locale_t wrap(locale_t real) {
  if (!real) return 0;
  struct glibc_locale *g = calloc(1, sizeof *g);
  if (!g) {
    freelocale(real);
    return 0;
  }
  g->real = real;
  fill(g);
  return (locale_t)g;
}

static locale_t real_of(locale_t l) {
  if (!l || l == LC_GLOBAL_LOCALE) return l;
  return ((struct glibc_locale *)l)->real;
}

locale_t __newlocale(int mask, const char *name, locale_t base) {
  if (base && base != LC_GLOBAL_LOCALE) {
    /* newlocale reuses (or frees) its base: so does the wrapper. */
    struct glibc_locale *g = (struct glibc_locale *)base;
    locale_t r = newlocale(mask, name, g->real);
    if (!r) return 0;
    g->real = r;
    fill(g);
    return base;
  }
  return wrap(newlocale(mask, name, base));
}

locale_t __duplocale(locale_t l) { return wrap(duplocale(real_of(l))); }

void __freelocale(locale_t l) {
  if (!l || l == LC_GLOBAL_LOCALE) return;
  freelocale(real_of(l));
  free(l);
}

/* The thread's current wrapper, so that the previous one can be returned. */
static __thread locale_t current;

locale_t __uselocale(locale_t l) {
  locale_t previous = current ? current : LC_GLOBAL_LOCALE;
  if (l) {
    uselocale(real_of(l));
    current = l == LC_GLOBAL_LOCALE ? 0 : l;
  }
  return previous;
}

char *__nl_langinfo_l(nl_item item, locale_t l) { return nl_langinfo_l(item, real_of(l)); }
int __strcoll_l(const char *a, const char *b, locale_t l) { return strcoll_l(a, b, real_of(l)); }
size_t __strxfrm_l(char *d, const char *s, size_t n, locale_t l) { return strxfrm_l(d, s, n, real_of(l)); }
size_t __strftime_l(char *s, size_t n, const char *f, const struct tm *t, locale_t l) {
  return strftime_l(s, n, f, t, real_of(l));
}
double __strtod_l(const char *s, char **end, locale_t l) { return strtod_l(s, end, real_of(l)); }
float __strtof_l(const char *s, char **end, locale_t l) { return strtof_l(s, end, real_of(l)); }
int __wcscoll_l(const wchar_t *a, const wchar_t *b, locale_t l) { return wcscoll_l(a, b, real_of(l)); }
size_t __wcsxfrm_l(wchar_t *d, const wchar_t *s, size_t n, locale_t l) {
  return wcsxfrm_l(d, s, n, real_of(l));
}
size_t __wcsftime_l(wchar_t *s, size_t n, const wchar_t *f, const struct tm *t, locale_t l) {
  return wcsftime_l(s, n, f, t, real_of(l));
}
wint_t __towlower_l(wint_t c, locale_t l) { return towlower_l(c, real_of(l)); }
wint_t __towupper_l(wint_t c, locale_t l) { return towupper_l(c, real_of(l)); }
wctype_t __wctype_l(const char *name, locale_t l) { return wctype_l(name, real_of(l)); }
int __iswctype_l(wint_t c, wctype_t t, locale_t l) { return iswctype_l(c, t, real_of(l)); }
