/*
 * The floating-point conversions of the printf family (%f %F %e %E %g %G %a %A), exact.
 *
 * Replaces libc/stdio/_fpmaxtostr.c, which kept DECIMAL_DIG digits computed in floating
 * point and so printed wrong digits for long outputs, huge and tiny values and ties.
 * Here a finite value m * 2^e is turned into the decimal integer D = m * 2^e (e >= 0) or
 * D = m * 5^-e (e < 0, the value being D / 10^-e), in base-10^9 limbs, and rounded once
 * at the requested precision, half to even. %a rounds the binary fraction the same way.
 *
 * Interface as the original: the characters go out through fp_outfunc, whose wide variant
 * converts at most BUF_SIZE characters per call, so digits go out in short pieces and runs
 * of zeros or padding as pad requests.
 */

#include "libc/stdio/_stdio.h"
#include <printf.h>
#include <float.h>
#include <limits.h>
#include <locale.h>
#include <stdint.h>
#include <string.h>
#include "libc/stdio/_fpmaxtostr.h"

_Static_assert(LDBL_MANT_DIG == 113 && LDBL_MAX_EXP == 16384, "long double is IEEE binary128");
_Static_assert(sizeof(long double) == 16, "long double is IEEE binary128");

#define OUT_STR 'p'          /* len characters of buf */
#define OUT_PAD 0x80         /* | c: len copies of c (buf is empty) */
#define OUT_PIECE 32         /* fewer than the wide converter's BUF_SIZE */

/* The output of one conversion; with dry set it only counts, to find the padding. */
struct out {
	FILE *fp;
	__fp_outfunc_t *fn;
	int dry;
	int failed;
	size_t count;
	int n;
	char buf[OUT_PIECE + 1];
};

static void out_flush(struct out *o)
{
	if (o->n && !o->failed) {
		o->buf[o->n] = 0;
		if (o->fn(o->fp, OUT_STR, o->n, (intptr_t) o->buf) != (size_t) o->n)
			o->failed = 1;
	}
	o->n = 0;
}

static void out_char(struct out *o, char c)
{
	o->count++;
	if (o->dry)
		return;
	if (o->n == OUT_PIECE)
		out_flush(o);
	o->buf[o->n++] = c;
}

static void out_str(struct out *o, const char *s, size_t n)
{
	while (n--)
		out_char(o, *s++);
}

static void out_pad(struct out *o, char c, size_t n)
{
	if (!n)
		return;
	o->count += n;
	if (o->dry)
		return;
	out_flush(o);
	if (!o->failed && o->fn(o->fp, OUT_PAD | c, n, (intptr_t) "") != n)
		o->failed = 1;
}

/* ---- the exact decimal value ---------------------------------------------------------- */

#define LIMB 1000000000u
static const uint32_t pow10_9[10] = {
	1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000
};

/* D in base 10^9, least significant limb first; nd decimal digits (0 for zero). */
struct dec {
	uint32_t *d;
	int nl;
	int nd;
};

static void dec_mul(struct dec *b, uint32_t f)
{
	uint64_t c = 0;
	for (int i = 0; i < b->nl; i++) {
		uint64_t t = (uint64_t) b->d[i] * f + c;
		b->d[i] = (uint32_t) (t % LIMB);
		c = t / LIMB;
	}
	while (c) {
		b->d[b->nl++] = (uint32_t) (c % LIMB);
		c /= LIMB;
	}
}

/* D = m * 2^e or m * 5^-e, m < 2^113 given as two words. */
static void dec_make(struct dec *b, uint64_t hi, uint64_t lo, int e)
{
	uint32_t w[4] = { (uint32_t) (hi >> 32), (uint32_t) hi, (uint32_t) (lo >> 32), (uint32_t) lo };
	b->nl = 0;
	while (w[0] | w[1] | w[2] | w[3]) {	/* long division by 10^9, most significant first */
		uint64_t r = 0;
		for (int i = 0; i < 4; i++) {
			uint64_t t = (r << 32) | w[i];
			w[i] = (uint32_t) (t / LIMB);
			r = t % LIMB;
		}
		b->d[b->nl++] = (uint32_t) r;
	}
	if (e > 0) {
		for (; e >= 29; e -= 29)
			dec_mul(b, 1u << 29);
		if (e)
			dec_mul(b, 1u << e);
	} else {
		int k = -e;
		for (; k >= 13; k -= 13)
			dec_mul(b, 1220703125u);	/* 5^13 */
		uint32_t f = 1;
		while (k--)
			f *= 5;
		if (f > 1)
			dec_mul(b, f);
	}
	b->nd = 0;
	if (b->nl) {
		int top = 1;
		while (top < 10 && b->d[b->nl - 1] >= pow10_9[top])
			top++;
		b->nd = 9 * (b->nl - 1) + top;
	}
}

/* Digit i of D, counted from the most significant (0); 0 outside. */
static int dec_digit(const struct dec *b, int i)
{
	if (i < 0 || i >= b->nd)
		return 0;
	int p = b->nd - 1 - i;
	return (int) ((b->d[p / 9] / pow10_9[p % 9]) % 10);
}

/* Whether any digit from index i on is not 0. */
static int dec_nonzero_from(const struct dec *b, int i)
{
	if (i >= b->nd)
		return 0;
	if (i < 0)
		i = 0;
	int p = b->nd - 1 - i;
	if (b->d[p / 9] % pow10_9[p % 9 + 1])
		return 1;
	for (int l = p / 9 - 1; l >= 0; l--)
		if (b->d[l])
			return 1;
	return 0;
}

/* D rounded to its first `keep` digits: digit i of the result is D's digit i (i < nr),
   plus one at up_pos, or the single digit 1 when the carry ran through all of them; x is
   the decimal exponent of the first digit. */
struct rounded {
	const struct dec *b;
	int x;
	int nr;
	int up_pos;   /* -1: none */
	int one;
};

static void round_at(struct rounded *v, const struct dec *b, int x, int keep)
{
	v->b = b;
	v->x = x;
	v->up_pos = -1;
	v->one = 0;
	if (keep >= b->nd) {
		v->nr = b->nd;
		return;
	}
	v->nr = 0;
	if (keep < 0)		/* below half a unit of the last place */
		return;
	int d = dec_digit(b, keep);
	int up = d > 5 || (d == 5 && (dec_nonzero_from(b, keep + 1) || (dec_digit(b, keep - 1) & 1)));
	v->nr = keep;
	if (!up)
		return;
	int j = keep - 1;
	while (j >= 0 && dec_digit(b, j) == 9)
		j--;
	if (j < 0) {
		v->one = 1;
		v->nr = 1;
		v->x = x + 1;
		return;
	}
	v->up_pos = j;
	v->nr = j + 1;
}

static int rdigit(const struct rounded *v, int i)
{
	if (i < 0 || i >= v->nr)
		return 0;
	if (v->one)
		return 1;
	return dec_digit(v->b, i) + (i == v->up_pos);
}

/* Index of the last digit that is not 0, -1 for none. */
static int rlast(const struct rounded *v)
{
	int i = v->nr - 1;
	while (i >= 0 && rdigit(v, i) == 0)
		i--;
	return i;
}

/* Digits i .. i+n-1 of v, runs of zeros past its end as one pad. */
static void out_digits(struct out *o, const struct rounded *v, int i, int n)
{
	for (; n > 0 && i < v->nr; i++, n--)
		out_char(o, (char) ('0' + rdigit(v, i)));
	if (n > 0)
		out_pad(o, '0', (size_t) n);
}

struct style {
	int alt;
	const char *decpt;
	int decpt_len;
	const char *grouping;   /* NULL: no grouping */
	const char *sep;
	int sep_len;
};

/* Whether a separator goes after integer digit r, counted from the right (0 is the last). */
static int group_boundary(const char *g, int r)
{
	int pos = 0;
	for (;;) {
		int size = (unsigned char) *g;
		if (size == 0 || size == CHAR_MAX)
			return 0;
		pos += size;
		if (pos == r)
			return 1;
		if (pos > r)
			return 0;
		if (g[1])
			g++;
	}
}

/* [-]ddd.ddd with frac digits after the point. */
static void out_fixed(struct out *o, const struct rounded *v, int frac, const struct style *s)
{
	if (v->x < 0) {
		out_char(o, '0');
	} else {
		int ni = v->x + 1;
		for (int i = 0; i < ni; i++) {
			if (s->grouping && i && group_boundary(s->grouping, ni - i))
				out_str(o, s->sep, (size_t) s->sep_len);
			if (!s->grouping && i >= v->nr) {
				out_pad(o, '0', (size_t) (ni - i));
				break;
			}
			out_char(o, (char) ('0' + rdigit(v, i)));
		}
	}
	if (frac > 0 || s->alt)
		out_str(o, s->decpt, (size_t) s->decpt_len);
	if (frac <= 0)
		return;
	/* fraction position j (1..frac) is digit x + j */
	int first = v->x + 1;
	if (first < 0) {
		int z = -first < frac ? -first : frac;
		out_pad(o, '0', (size_t) z);
		frac -= z;
		first = 0;
	}
	out_digits(o, v, first, frac);
}

static void out_exponent(struct out *o, char c, int x, int min_digits)
{
	char t[8];
	int n = 0;
	out_char(o, c);
	out_char(o, x < 0 ? '-' : '+');
	unsigned u = x < 0 ? -(unsigned) x : (unsigned) x;
	do {
		t[n++] = (char) ('0' + u % 10);
		u /= 10;
	} while (u);
	while (n < min_digits)
		t[n++] = '0';
	while (n)
		out_char(o, t[--n]);
}

/* d.ddde+xx with frac digits after the point. */
static void out_sci(struct out *o, const struct rounded *v, int frac, const struct style *s, char e)
{
	out_char(o, (char) ('0' + rdigit(v, 0)));
	if (frac > 0 || s->alt)
		out_str(o, s->decpt, (size_t) s->decpt_len);
	out_digits(o, v, 1, frac);
	out_exponent(o, e, v->x, 2);
}

/* ---- the value's parts ---------------------------------------------------------------- */

union quad {
	long double f;
	struct {
		uint64_t lo, hi;
	} w;
};

/* A finite value as m * 2^e with m = hi:lo; the hex form's leading digit, fraction bits
   and exponent are derived from the format of the argument (double or long double). */
struct parts {
	int neg;
	int kind;          /* 0 finite, 1 inf, 2 nan */
	uint64_t hi, lo;   /* m */
	int e;
};

static void split(struct parts *p, __fpmax_t x)
{
	union quad u = { .f = x };
	int ex = (int) ((u.w.hi >> 48) & 0x7fff);
	p->neg = (int) (u.w.hi >> 63);
	p->hi = u.w.hi & 0xffffffffffffull;
	p->lo = u.w.lo;
	p->kind = 0;
	if (ex == 0x7fff) {
		p->kind = (p->hi | p->lo) ? 2 : 1;
		return;
	}
	if (ex) {
		p->hi |= 1ull << 48;
		p->e = ex - 16383 - 112;
	} else {
		p->e = -16382 - 112;
	}
}

/* ---- decimal conversions -------------------------------------------------------------- */

static void out_decimal(struct out *o, const struct parts *p, char mode, int prec,
			const struct style *s)
{
	uint64_t hi = p->hi, lo = p->lo;
	int e = p->e;
	if (!(hi | lo)) {
		e = 0;
	} else {
		while (!(lo & 1)) {	/* fewer powers of five to multiply with */
			lo = (lo >> 1) | (hi << 63);
			hi >>= 1;
			e++;
		}
	}
	/* digits: m has at most 35, 2^e adds e*log10(2), 5^k adds k*log10(5) */
	int digits = 36 + (e >= 0 ? (e * 30103 + 99999) / 100000 : (-e * 69898 + 99999) / 100000);
	uint32_t limbs[digits / 9 + 2];
	struct dec b = { limbs, 0, 0 };
	dec_make(&b, hi, lo, e);
	int x = b.nd ? (e >= 0 ? b.nd - 1 : b.nd - 1 + e) : 0;

	struct rounded v;
	char lower = (char) (mode | 0x20);
	if (lower == 'f') {
		round_at(&v, &b, x, x + 1 + prec);
		out_fixed(o, &v, prec, s);
	} else if (lower == 'e') {
		round_at(&v, &b, x, prec + 1);
		out_sci(o, &v, prec, s, mode == 'E' ? 'E' : 'e');
	} else {
		int P = prec ? prec : 1;
		round_at(&v, &b, x, P);
		int X = b.nd ? v.x : 0;
		v.x = X;
		struct style g = *s;
		if (P > X && X >= -4) {
			int frac = P - 1 - X;
			if (!s->alt) {
				int last = rlast(&v) - X;
				frac = last < frac ? last : frac;
				if (frac < 0)
					frac = 0;
			}
			out_fixed(o, &v, frac, &g);
		} else {
			int frac = P - 1;
			if (!s->alt) {
				int last = rlast(&v);
				frac = last < frac ? last : frac;
				if (frac < 0)
					frac = 0;
			}
			g.grouping = NULL;
			out_sci(o, &v, frac, &g, mode == 'G' ? 'E' : 'e');
		}
	}
}

/* ---- hexadecimal conversion ----------------------------------------------------------- */

static void out_hex(struct out *o, __fpmax_t x, int is_long_double, char mode, int prec,
		    const struct style *s)
{
	typedef unsigned __int128 u128;
	const char *hex = mode == 'A' ? "0123456789ABCDEF" : "0123456789abcdef";
	int lead, E, nh;
	u128 frac;
	union quad u = { .f = x };
	if (is_long_double) {
		int ex = (int) ((u.w.hi >> 48) & 0x7fff);
		frac = ((u128) (u.w.hi & 0xffffffffffffull) << 64) | u.w.lo;
		nh = 28;
		lead = ex != 0;
		E = ex ? ex - 16383 : (frac ? -16382 : 0);
	} else {
		union {
			double f;
			uint64_t w;
		} d = { .f = (double) x };
		int ex = (int) ((d.w >> 52) & 0x7ff);
		frac = d.w & 0xfffffffffffffull;
		nh = 13;
		lead = ex != 0;
		E = ex ? ex - 1023 : (frac ? -1022 : 0);
	}
	if (prec < 0) {
		prec = nh;
		while (prec && !((frac >> (4 * (nh - prec))) & 0xf))
			prec--;
	} else if (prec < nh) {
		int drop = 4 * (nh - prec);
		u128 rest = frac & (((u128) 1 << drop) - 1);
		u128 half = (u128) 1 << (drop - 1);
		frac >>= drop;
		int odd = prec ? (int) (frac & 1) : (lead & 1);
		if (rest > half || (rest == half && odd)) {
			frac++;
			if (frac >> (4 * prec)) {
				frac = 0;
				lead++;
			}
		}
		nh = prec;
	}
	out_char(o, (char) ('0' + lead));
	if (prec > 0 || s->alt)
		out_str(o, s->decpt, (size_t) s->decpt_len);
	for (int i = 0; i < prec && i < nh; i++)
		out_char(o, hex[(frac >> (4 * (nh - 1 - i))) & 0xf]);
	if (prec > nh)
		out_pad(o, '0', (size_t) (prec - nh));
	out_exponent(o, mode == 'A' ? 'P' : 'p', E, 1);
}

/* ---- the conversion ------------------------------------------------------------------- */

static void out_body(struct out *o, __fpmax_t x, const struct parts *p,
		     const struct printf_info *info, const struct style *s)
{
	char mode = (char) info->spec;
	int upper = !(mode & 0x20);
	if (p->kind) {
		out_str(o, p->kind == 1 ? (upper ? "INF" : "inf") : (upper ? "NAN" : "nan"), 3);
		return;
	}
	if ((mode | 0x20) == 'a') {
		out_hex(o, x, PRINT_INFO_FLAG_VAL(info, is_long_double), mode, info->prec, s);
		return;
	}
	out_decimal(o, p, mode, info->prec < 0 ? 6 : info->prec, s);
}

ssize_t _fpmaxtostr(FILE *fp, __fpmax_t x, struct printf_info *info, __fp_outfunc_t fp_outfunc)
{
	struct parts p;
	split(&p, x);

	struct style s = { 0, ".", 1, NULL, ",", 1 };
	s.alt = PRINT_INFO_FLAG_VAL(info, alt);
	if (!PRINT_INFO_FLAG_VAL(info, wide)) {
		s.decpt = __UCLIBC_CURLOCALE->decimal_point;
		s.decpt_len = __UCLIBC_CURLOCALE->decimal_point_len;
		s.sep = __UCLIBC_CURLOCALE->thousands_sep;
		s.sep_len = __UCLIBC_CURLOCALE->thousands_sep_len;
	}
	if (PRINT_INFO_FLAG_VAL(info, group) && (info->spec | 0x20) != 'e' &&
	    (info->spec | 0x20) != 'a' && *__UCLIBC_CURLOCALE->grouping && s.sep_len > 0)
		s.grouping = __UCLIBC_CURLOCALE->grouping;

	char prefix[4];
	int np = 0;
	if (p.neg)
		prefix[np++] = '-';
	else if (PRINT_INFO_FLAG_VAL(info, showsign))
		prefix[np++] = '+';
	else if (PRINT_INFO_FLAG_VAL(info, space))
		prefix[np++] = ' ';
	if (!p.kind && (info->spec | 0x20) == 'a') {
		prefix[np++] = '0';
		prefix[np++] = (char) (info->spec + ('x' - 'a'));
	}

	struct out o = { fp, fp_outfunc, 1, 0, 0, 0, { 0 } };
	out_body(&o, x, &p, info, &s);
	size_t len = o.count + (size_t) np;
	size_t fill = info->width > 0 && (size_t) info->width > len ? (size_t) info->width - len : 0;

	o.dry = 0;
	o.count = 0;
	if (PRINT_INFO_FLAG_VAL(info, left)) {
		out_str(&o, prefix, (size_t) np);
		out_body(&o, x, &p, info, &s);
		out_pad(&o, ' ', fill);
	} else if (info->pad == '0' && !p.kind) {
		out_str(&o, prefix, (size_t) np);
		out_pad(&o, '0', fill);
		out_body(&o, x, &p, info, &s);
	} else {
		out_pad(&o, ' ', fill);
		out_str(&o, prefix, (size_t) np);
		out_body(&o, x, &p, info, &s);
	}
	out_flush(&o);
	return o.failed ? -1 : (ssize_t) o.count;
}
