/*
 * String to floating point, correctly rounded: strtof, strtod, strtold, their _l and wide
 * variants, and the library's internal __strtofpmax family (scanf's converter).
 *
 * Replaces libc/stdlib/_strtod.c, which accumulated the digits in long double arithmetic
 * (inexact) and then narrowed the result (rounding twice), so that results near the
 * subnormal and overflow boundaries, and halfway cases, were wrong.
 *
 * The decimal input d1 d2 ... dn * 10^E is taken as the integer M = d1...dn and the exact
 * ratio M * 10^E = num / den * 2^E with num, den big integers (5^E goes into num or den);
 * one long division gives the p + 1 or p + 2 leading bits of the value and a sticky bit for
 * the remainder, then one rounding in the current rounding mode gives the result, subnormal
 * or normal. Digits beyond what any halfway case can need are replaced by one sticky digit.
 * Hexadecimal input is M * 2^E the same way. ERANGE: on overflow, and on underflow when the
 * result is tiny (subnormal or zero) and inexact.
 */

#include <ctype.h>
#include <errno.h>
#include <float.h>
#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>
#include <bits/uClibc_fpmax.h>

_Static_assert(LDBL_MANT_DIG == 113 && FLT_MANT_DIG == 24 && DBL_MANT_DIG == 53,
	       "float, double and long double are IEEE binary32, binary64 and binary128");

typedef unsigned __int128 u128;

/* A binary interchange format. */
struct format {
	int p;          /* significand bits */
	int emin, emax; /* exponents of the smallest and largest normal numbers */
	int max_digits; /* significant decimal digits kept, enough for every halfway case */
	int min10;      /* values below 10^min10 round to zero */
	int max10;      /* values of 10^max10 and more overflow */
};

static const struct format f_float = { 24, -126, 127, 120, -46, 39 };
static const struct format f_double = { 53, -1022, 1023, 800, -324, 309 };
static const struct format f_quad = { 113, -16382, 16383, 11600, -4966, 4933 };

/* The result: sign, class and, for finite values, q * 2^lsb with q < 2^p. */
struct result {
	int neg;
	int kind; /* 0 finite, 1 inf, 2 nan */
	u128 q;
	int lsb;
	int range; /* ERANGE */
};

/* ---- big integers: 32-bit limbs, least significant first ----------------------------- */

struct big {
	uint32_t *w;
	int n;
};

static void big_mul_add(struct big *b, uint32_t m, uint32_t a)
{
	uint64_t c = a;
	for (int i = 0; i < b->n; i++) {
		uint64_t t = (uint64_t) b->w[i] * m + c;
		b->w[i] = (uint32_t) t;
		c = t >> 32;
	}
	if (c)
		b->w[b->n++] = (uint32_t) c;
}

static int big_bits(const struct big *b)
{
	if (!b->n)
		return 0;
	return 32 * (b->n - 1) + (32 - __builtin_clz(b->w[b->n - 1]));
}

static void big_shl(struct big *b, int s)
{
	if (!b->n || s <= 0)
		return;
	int words = s / 32, bits = s % 32;
	if (bits) {
		b->w[b->n] = 0;
		for (int i = b->n; i > 0; i--)
			b->w[i] = (b->w[i] << bits) | (b->w[i - 1] >> (32 - bits));
		b->w[0] <<= bits;
		b->n++;
		if (!b->w[b->n - 1])
			b->n--;
	}
	if (words) {
		memmove(b->w + words, b->w, (size_t) b->n * 4);
		memset(b->w, 0, (size_t) words * 4);
		b->n += words;
	}
}

static void big_shr1(struct big *b)
{
	for (int i = 0; i < b->n; i++)
		b->w[i] = (b->w[i] >> 1) | (i + 1 < b->n ? b->w[i + 1] << 31 : 0);
	if (b->n && !b->w[b->n - 1])
		b->n--;
}

static int big_cmp(const struct big *a, const struct big *b)
{
	if (a->n != b->n)
		return a->n < b->n ? -1 : 1;
	for (int i = a->n - 1; i >= 0; i--)
		if (a->w[i] != b->w[i])
			return a->w[i] < b->w[i] ? -1 : 1;
	return 0;
}

static void big_sub(struct big *a, const struct big *b)
{
	uint64_t borrow = 0;
	for (int i = 0; i < a->n; i++) {
		uint64_t t = (uint64_t) a->w[i] - (i < b->n ? b->w[i] : 0) - borrow;
		a->w[i] = (uint32_t) t;
		borrow = (t >> 32) & 1;
	}
	while (a->n && !a->w[a->n - 1])
		a->n--;
}

static void big_pow5(struct big *b, int k)
{
	for (; k >= 13; k -= 13)
		big_mul_add(b, 1220703125u, 0);
	uint32_t f = 1;
	while (k--)
		f *= 5;
	if (f > 1)
		big_mul_add(b, f, 0);
}

/* ---- rounding ------------------------------------------------------------------------ */

static int rounding_mode(void)
{
	return (int) ((__builtin_aarch64_get_fpcr() >> 22) & 3); /* nearest, up, down, zero */
}

/* Rounds q * 2^lsb_q (with sticky: some value below its last bit) into f. */
static void round_into(struct result *r, const struct format *f, u128 q, int lsb_q, int sticky)
{
	int t = 127 - (int) (q >> 64 ? __builtin_clzll((uint64_t) (q >> 64)) : 64 + __builtin_clzll((uint64_t) q));
	int ex = t + lsb_q;
	int lsb = ex - (f->p - 1);
	if (lsb < f->emin - (f->p - 1))
		lsb = f->emin - (f->p - 1);
	int s = lsb - lsb_q;
	int half = 0;
	if (s > 0) {
		if (s > 120) {
			sticky |= q != 0;
			q = 0;
		} else {
			half = (int) ((q >> (s - 1)) & 1);
			sticky |= (q & (((u128) 1 << (s - 1)) - 1)) != 0;
			q >>= s;
		}
	} else if (s < 0) {
		q <<= -s;
	}
	int inexact = half | sticky;
	int up;
	switch (rounding_mode()) {
	case 0:
		up = half && (sticky || (q & 1));
		break;
	case 1:
		up = inexact && !r->neg;
		break;
	case 2:
		up = inexact && r->neg;
		break;
	default:
		up = 0;
		break;
	}
	q += up;
	if (q >> f->p) {
		q >>= 1;
		lsb++;
	}
	r->kind = 0;
	r->q = q;
	r->lsb = lsb;
	if (lsb + f->p - 1 > f->emax) {
		int mode = rounding_mode();
		int to_inf = mode == 0 || (mode == 1 && !r->neg) || (mode == 2 && r->neg);
		r->range = 1;
		if (to_inf) {
			r->kind = 1;
		} else {
			r->q = ((u128) 1 << f->p) - 1;
			r->lsb = f->emax - (f->p - 1);
		}
		return;
	}
	if (inexact && (q >> (f->p - 1)) == 0)
		r->range = 1; /* tiny and inexact */
	if (inexact && (q >> (f->p - 1)) && lsb == f->emin - (f->p - 1) && up && q == ((u128) 1 << (f->p - 1))) {
		/* rounded up to the smallest normal number from below it: tiny before rounding */
		r->range = 1;
	}
}

/* A value beyond the range before any rounding: no digits need looking at. */
static void out_of_range(struct result *r, const struct format *f, int too_big)
{
	u128 q = too_big ? ((u128) 1 << f->p) - 1 : 1;
	int lsb = too_big ? f->emax - f->p + 10 : f->emin - f->p - 10;
	/* far beyond: the rounding only needs to know which way, sticky does the rest */
	round_into(r, f, q, lsb, 1);
}

/* num / den * 2^e2 into f. */
static void divide_into(struct result *r, const struct format *f, struct big *num, struct big *den,
			int e2)
{
	int L = big_bits(num) - big_bits(den);
	int sh = f->p + 1 - L; /* the quotient has p + 1 or p + 2 bits */
	if (sh > 0)
		big_shl(num, sh);
	else
		big_shl(den, -sh);
	int qbits = f->p + 2;
	big_shl(den, qbits);
	u128 q = 0;
	for (int i = qbits - 1; i >= 0; i--) {
		big_shr1(den);
		if (big_cmp(num, den) >= 0) {
			big_sub(num, den);
			q |= (u128) 1 << i;
		}
	}
	round_into(r, f, q, e2 - sh, num->n != 0);
}

/* ---- parsing ------------------------------------------------------------------------- */

static unsigned at(const void *s, int wide, size_t i)
{
	return wide ? (unsigned) ((const wchar_t *) s)[i] : ((const unsigned char *) s)[i];
}

static int lower(unsigned c)
{
	return c >= 'A' && c <= 'Z' ? (int) (c + 32) : (int) c;
}

static int match(const void *s, int wide, size_t i, const char *word)
{
	for (; *word; word++, i++)
		if (lower(at(s, wide, i)) != *word)
			return 0;
	return 1;
}

static int hexval(unsigned c)
{
	if (c >= '0' && c <= '9')
		return (int) (c - '0');
	c |= 0x20;
	if (c >= 'a' && c <= 'f')
		return (int) (c - 'a' + 10);
	return -1;
}

/* Parses s into f, the value times base^exp_adjust (scanf's count of integer digits it left
   out); returns the length taken, 0 when nothing was converted. */
static size_t convert(struct result *r, const struct format *f, const void *s, int wide,
		      int exp_adjust)
{
	size_t i = 0;
	memset(r, 0, sizeof *r);
	while (wide ? iswspace((wint_t) at(s, wide, i)) : isspace((int) at(s, wide, i)))
		i++;
	if (at(s, wide, i) == '-' || at(s, wide, i) == '+')
		r->neg = at(s, wide, i++) == '-';

	if (match(s, wide, i, "inf")) {
		r->kind = 1;
		return i + (match(s, wide, i, "infinity") ? 8 : 3);
	}
	if (match(s, wide, i, "nan")) {
		r->kind = 2;
		i += 3;
		if (at(s, wide, i) == '(') {
			size_t j = i + 1;
			unsigned c;
			while ((c = at(s, wide, j)) == '_' || (c >= '0' && c <= '9') ||
			       ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))
				j++;
			if (c == ')')
				i = j + 1;
		}
		return i;
	}

	int hex = at(s, wide, i) == '0' && (at(s, wide, i + 1) | 0x20) == 'x' &&
		  (hexval(at(s, wide, i + 2)) >= 0 ||
		   (at(s, wide, i + 2) == '.' && hexval(at(s, wide, i + 3)) >= 0));
	if (hex)
		i += 2;
	int base = hex ? 16 : 10;

	/* Pass 1: the extent of the significand and the count of significant digits. */
	size_t start = i;
	int seen = 0, point = 0;
	long sig = 0;
	for (;; i++) {
		unsigned c = at(s, wide, i);
		int v = hex ? hexval(c) : (c >= '0' && c <= '9' ? (int) (c - '0') : -1);
		if (v >= 0) {
			seen = 1;
			if (v || sig)
				sig++;
		} else if (c == '.' && !point) {
			point = 1;
		} else {
			break;
		}
	}
	if (!seen) {
		r->neg = 0; /* no conversion: +0 */
		return 0;
	}
	size_t end = i;

	long exp = 0;
	if (lower(at(s, wide, i)) == (hex ? 'p' : 'e')) {
		size_t j = i + 1;
		int eneg = 0;
		if (at(s, wide, j) == '-' || at(s, wide, j) == '+')
			eneg = at(s, wide, j++) == '-';
		if (at(s, wide, j) >= '0' && at(s, wide, j) <= '9') {
			for (; at(s, wide, j) >= '0' && at(s, wide, j) <= '9'; j++)
				if (exp < 1000000)
					exp = exp * 10 + (at(s, wide, j) - '0');
			if (eneg)
				exp = -exp;
			i = j;
		}
	}
	size_t taken = i;
	if (!sig)
		return taken; /* zero */

	/* Pass 2: M from at most max_digits significant digits (hex: 40), the rest sticky. */
	long keep = hex ? 40 : f->max_digits;
	long nd = sig < keep ? sig : keep;
	int mlimbs = (int) (hex ? nd / 8 + 2 : nd / 9 + 2);
	long scale = 0; /* decimal or binary places the kept digits are shifted by */
	int sticky = 0;
	{
		/* M is built in a limb array of its own, then copied into num or den. */
		uint32_t mw[mlimbs + 1];
		struct big m = { mw, 0 };
		long got = 0;
		uint32_t chunk = 0;
		int cn = 0;
		int after = 0;
		for (size_t k = start; k < end; k++) {
			unsigned c = at(s, wide, k);
			if (c == '.') {
				after = 1;
				continue;
			}
			int v = hex ? hexval(c) : (int) (c - '0');
			if (!got && !v) {
				if (after)
					scale -= hex ? 4 : 1;
				continue;
			}
			if (got < keep) {
				got++;
				chunk = chunk * (uint32_t) base + (uint32_t) v;
				if (++cn == (hex ? 7 : 9)) {
					big_mul_add(&m, hex ? 1u << 28 : 1000000000u, chunk);
					chunk = 0;
					cn = 0;
				}
				if (after)
					scale -= hex ? 4 : 1;
			} else {
				if (v)
					sticky = 1;
				if (!after)
					scale += hex ? 4 : 1;
			}
		}
		if (cn) {
			uint32_t mul = 1;
			for (int k = 0; k < cn; k++)
				mul *= (uint32_t) base;
			big_mul_add(&m, mul, chunk);
		}
		if (sticky) {	/* one more digit, 1: strictly between, never a tie */
			big_mul_add(&m, (uint32_t) base, 1);
			scale -= hex ? 4 : 1;
			nd++;
		}
		if (!m.n) { /* not reached: sig > 0 */
			return taken;
		}

		long e10 = hex ? 0 : exp + scale + exp_adjust;
		long e2 = hex ? exp + scale + 4L * exp_adjust : 0;
		if (hex) {
			long top = big_bits(&m) + e2; /* value < 2^top */
			if (top <= f->emin - f->p) {
				out_of_range(r, f, 0);
				return taken;
			}
			if (top - 1 > f->emax) {
				out_of_range(r, f, 1);
				return taken;
			}
		} else {
			if (nd + e10 <= f->min10) {
				out_of_range(r, f, 0);
				return taken;
			}
			if (nd - 1 + e10 >= f->max10) {
				out_of_range(r, f, 1);
				return taken;
			}
		}

		/* num / den * 2^e2: 10^e10 = 5^e10 * 2^e10 */
		long k5 = e10 < 0 ? -e10 : e10;
		long mbits = 32L * m.n;
		long p5bits = (k5 * 7 + 2) / 3 + 32;
		long numb = mbits + (e10 > 0 ? p5bits : 0);
		long denb = e10 < 0 ? p5bits : 32;
		long numcap = numb + f->p + 1 + denb + 96;
		long dencap = denb + numb + f->p + 2 + 96;
		long limbs = numcap / 32 + dencap / 32 + 4;
		uint32_t local[512];
		uint32_t *mem = limbs <= 512 ? local : malloc((size_t) limbs * 4);
		if (!mem) {
			errno = ENOMEM;
			return 0;
		}
		struct big num = { mem, 0 };
		struct big den = { mem + numcap / 32 + 2, 0 };
		memcpy(num.w, m.w, (size_t) m.n * 4);
		num.n = m.n;
		den.w[0] = 1;
		den.n = 1;
		if (e10 > 0)
			big_pow5(&num, (int) k5);
		else if (e10 < 0)
			big_pow5(&den, (int) k5);
		divide_into(r, f, &num, &den, (int) (e2 + e10));
		if (mem != local)
			free(mem);
	}
	return taken;
}

/* ---- the results in their formats ---------------------------------------------------- */

static float as_float(const struct result *r)
{
	union {
		float f;
		uint32_t w;
	} u;
	uint32_t sign = (uint32_t) r->neg << 31;
	if (r->kind == 1)
		u.w = sign | 0x7f800000u;
	else if (r->kind == 2)
		u.w = sign | 0x7fc00000u;
	else if (!r->q)
		u.w = sign;
	else if ((r->q >> 23) == 0)
		u.w = sign | (uint32_t) r->q;
	else
		u.w = sign | (uint32_t) (r->lsb + 23 + 127) << 23 | ((uint32_t) r->q & 0x7fffffu);
	return u.f;
}

static double as_double(const struct result *r)
{
	union {
		double f;
		uint64_t w;
	} u;
	uint64_t sign = (uint64_t) r->neg << 63;
	if (r->kind == 1)
		u.w = sign | 0x7ff0000000000000ull;
	else if (r->kind == 2)
		u.w = sign | 0x7ff8000000000000ull;
	else if (!r->q)
		u.w = sign;
	else if ((r->q >> 52) == 0)
		u.w = sign | (uint64_t) r->q;
	else
		u.w = sign | (uint64_t) (r->lsb + 52 + 1023) << 52 | ((uint64_t) r->q & 0xfffffffffffffull);
	return u.f;
}

static long double as_quad(const struct result *r)
{
	union {
		long double f;
		struct {
			uint64_t lo, hi;
		} w;
	} u;
	uint64_t sign = (uint64_t) r->neg << 63;
	u.w.lo = 0;
	if (r->kind == 1) {
		u.w.hi = sign | 0x7fff000000000000ull;
	} else if (r->kind == 2) {
		u.w.hi = sign | 0x7fff800000000000ull;
	} else if (!r->q) {
		u.w.hi = sign;
	} else {
		u.w.lo = (uint64_t) r->q;
		u.w.hi = (uint64_t) (r->q >> 64) & 0xffffffffffffull;
		if (r->q >> 112)
			u.w.hi |= (uint64_t) (r->lsb + 112 + 16383) << 48;
		u.w.hi |= sign;
	}
	return u.f;
}

static size_t convert_end(struct result *r, const struct format *f, const void *s, int wide,
			  int exp_adjust, void **endptr)
{
	size_t n = convert(r, f, s, wide, exp_adjust);
	if (endptr)
		*endptr = (char *) s + (wide ? n * sizeof(wchar_t) : n);
	if (r->range)
		errno = ERANGE;
	return n;
}

#define DEFINE(name, type, fmt, as, ch, wide)                                            \
	type name(const ch *__restrict s, ch **__restrict end)                            \
	{                                                                                  \
		struct result r;                                                           \
		convert_end(&r, &fmt, s, wide, 0, (void **) end);                          \
		return as(&r);                                                             \
	}                                                                                  \
	type name##_l(const ch *__restrict s, ch **__restrict end, __locale_t loc)        \
	{                                                                                  \
		(void) loc;                                                                \
		return name(s, end);                                                       \
	}

DEFINE(strtof, float, f_float, as_float, char, 0)
DEFINE(strtod, double, f_double, as_double, char, 0)
DEFINE(strtold, long double, f_quad, as_quad, char, 0)
DEFINE(wcstof, float, f_float, as_float, wchar_t, 1)
DEFINE(wcstod, double, f_double, as_double, wchar_t, 1)
DEFINE(wcstold, long double, f_quad, as_quad, wchar_t, 1)
libc_hidden_def(strtod)

/* The library's own converters: long double, with scanf's place adjustment. */
__fpmax_t attribute_hidden __strtofpmax(const char *s, char **end, int exp_adjust)
{
	struct result r;
	convert_end(&r, &f_quad, s, 0, exp_adjust, (void **) end);
	return as_quad(&r);
}

__fpmax_t attribute_hidden __strtofpmax_l(const char *s, char **end, int exp_adjust, __locale_t loc)
{
	(void) loc;
	return __strtofpmax(s, end, exp_adjust);
}

__fpmax_t attribute_hidden __wcstofpmax(const wchar_t *s, wchar_t **end, int exp_adjust)
{
	struct result r;
	convert_end(&r, &f_quad, s, 1, exp_adjust, (void **) end);
	return as_quad(&r);
}

__fpmax_t attribute_hidden __wcstofpmax_l(const wchar_t *s, wchar_t **end, int exp_adjust,
					  __locale_t loc)
{
	(void) loc;
	return __wcstofpmax(s, end, exp_adjust);
}

/* scanf's converter for float (kind 0), double (1) and long double (2), rounded once. */
void attribute_hidden __strtofp_store(const char *s, int exp_adjust, int kind, void *out)
{
	struct result r;
	static const struct format *const fmts[3] = { &f_float, &f_double, &f_quad };
	convert_end(&r, fmts[kind], s, 0, exp_adjust, NULL);
	if (kind == 0)
		*(float *) out = as_float(&r);
	else if (kind == 1)
		*(double *) out = as_double(&r);
	else
		*(long double *) out = as_quad(&r);
}
