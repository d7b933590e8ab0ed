/* The portable library's smaller faults, mended: rounding to integers, remainders and
   signed zeros in math, the generators' saved state, hash-table sizes, memory streams'
   errno and positions, UTF-8 noncharacters and IPv4 address forms. Prints one line per
   wrong case, then "misc ok". */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <locale.h>
#include <math.h>
#include <search.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* Checks library functions against fixed tables and short call sequences. Each test function
   reports through EXPECT, which prints a line and adds to this counter, so one failure does not
   stop the later checks. main runs all tests in turn and turns a non-zero count into exit status
   1. Some tests change process-wide state: the rounding mode and the locale are put back before
   the next test starts. */
static int bad;

/* The message arguments are evaluated only after a check has failed, so calls repeated there run a
   second time, and errno is read after the condition has been evaluated. */
#define EXPECT(cond, ...)                                                                  \
	do {                                                                               \
		if (!(cond)) {                                                             \
			printf(__VA_ARGS__);                                               \
			putchar('\n');                                                     \
			bad++;                                                             \
		}                                                                          \
	} while (0)

/* Compares bit patterns, because == treats -0.0 and 0.0 as equal and the remainder tests must tell
   them apart. */
static int same(double a, double b)
{
	return memcmp(&a, &b, sizeof a) == 0;
}

/* Sets the AArch64 rounding field, bits 22 and 23 of FPCR: 0 is nearest, 1 upward, 2 downward, 3
   toward zero. The other bits are kept. A mode above 3 would spill into them. */
static void set_rounding(unsigned mode)
{
	unsigned long fpcr;
	__asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
	fpcr = (fpcr & ~(3ul << 22)) | (unsigned long) mode << 22;
	__asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
}

static void test_rounding(void)
{
	/* Ties go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2.
	   0.49999999999999994 catches rounding done by adding 0.5, since that sum itself rounds to 1.
	   The large values have no fraction and must come through exactly. */
	static const struct {
		double x;
		long want;
	} cases[] = {
		{0.5, 0}, {-0.5, 0}, {1.5, 2}, {-1.5, -2}, {2.5, 2}, {0.49999999999999994, 0},
		{0.25, 0}, {-0.75, -1}, {1e15 + 0.5, 1000000000000000}, {0x1.fffffffffffffp+62, 0x7ffffffffffffc00},
		{-0x1.0000000000001p+60, -0x1000000000000100}, {0x1p52 + 1, 0x10000000000001},
	};
	for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long got = lrint(cases[i].x);
		EXPECT(got == cases[i].want, "lrint(%a) = %ld, want %ld", cases[i].x, got, cases[i].want);
		long long gl = llrint(cases[i].x);
		EXPECT(gl == cases[i].want, "llrint(%a) = %lld", cases[i].x, gl);
		if (fabs(cases[i].x) < 0x1p24) {
			long gf = lrintf((float) cases[i].x);
			/* The cast may change the value, so the reference is lrint of the same float:
			   0.49999999999999994 becomes 0.5f, and both calls must give 0. */
			long wf = lrint((float) cases[i].x);
			EXPECT(gf == wf, "lrintf(%a) = %ld", cases[i].x, gf);
		}
	}
	EXPECT(lrintf(0.5f) == 0 && lrintf(-0.5f) == 0, "lrintf(+-0.5) = %ld %ld", lrintf(0.5f),
	       lrintf(-0.5f));
	/* Small values under directed rounding: upward 0.1 is 1, downward -0.1 is -1. */
	set_rounding(1);
	/* Results are stored first so that round-to-nearest is back before EXPECT can print. */
	long up = lrint(0.1);
	set_rounding(2);
	long down = lrint(-0.1);
	set_rounding(0);
	EXPECT(up == 1 && down == -1, "lrint directed: %ld %ld", up, down);
}

static void test_remquo(void)
{
	/* The quotient is rounded to nearest, ties to even: 2.5 / 1 gives 2 with 0.5 left, 3.5 / 1
	   gives 4 with -0.5 left. The last rows reach the limits: a subnormal remainder, and a divisor
	   whose triple exceeds the largest double. */
	static const struct {
		double x, y, r;
		int q; /* low three bits, with the sign of x / y */
	} cases[] = {
		{0.5, 1, 0.5, 0}, {1.5, 1, -0.5, 2}, {2.5, 1, 0.5, 2}, {3.5, 1, -0.5, 4},
		{-7, 2, 1, -4}, {10, 3, 1, 3}, {-10, 3, -1, -3}, {10, -3, 1, -3}, {7, 7, 0, 1},
		{-0.0, 1, -0.0, 0}, {1e300, 7, 1, 1}, {-0x1.23456789abcdep+700, 0x1.5p-3, 0x1.2p-4, -5},
		{0x1.8p-1073, 0x1p-1073, -0x1p-1074, 2},
		{0x1.fffffffffffffp1023, 0x1.8p1022, -0x1.0000000000004p+1021, 3},
		{0x1p1023, 0x1.8p1021, -0x1p+1020, 3}, {9007199254740992.0, 2, 0, 0},
	};
	for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		int q = 99;
		double r = remquo(cases[i].x, cases[i].y, &q);
		/* C promises only the sign and at least the low three bits of the quotient, so a result of
		   -13 matches an expected -5: 13 & 7 is 5. */
		int low = (q < 0 ? -q : q) & 7, want_low = (cases[i].q < 0 ? -cases[i].q : cases[i].q) & 7;
		EXPECT(same(r, cases[i].r) && low == want_low && (q < 0) == (cases[i].q < 0),
		       "remquo(%a, %a) = %a quo %d, want %a quo %d", cases[i].x, cases[i].y, r, q,
		       cases[i].r, cases[i].q);
	}
	int q = 99;
	float rf = remquof(0.5f, 1.0f, &q);
	EXPECT(rf == 0.5f && q == 0, "remquof(0.5, 1) = %a quo %d", rf, q);
	q = 99;
	/* For the two NaN cases only the returned value is checked, not the quotient. */
	double rn = remquo(1, 0, &q);
	EXPECT(isnan(rn), "remquo(1, 0) = %a", rn);
	rn = remquo(INFINITY, 2, &q);
	EXPECT(isnan(rn), "remquo(inf, 2) = %a", rn);
	rn = remquo(3, INFINITY, &q);
	EXPECT(rn == 3 && q == 0, "remquo(3, inf) = %a quo %d", rn, q);
}

/* Zeros of either sign compare equal, so signbit has to tell them apart. Here +0 counts as greater
   than -0 in both argument orders, and a NaN gives way to the number. */
static void test_min_max(void)
{
	EXPECT(!signbit(fmax(-0.0, 0.0)) && !signbit(fmax(0.0, -0.0)), "fmax of zeros");
	EXPECT(signbit(fmin(-0.0, 0.0)) && signbit(fmin(0.0, -0.0)), "fmin of zeros");
	EXPECT(!signbit(fmaxf(-0.0f, 0.0f)) && signbit(fminf(0.0f, -0.0f)), "fmaxf/fminf of zeros");
	EXPECT(signbit(fmax(-0.0, -0.0)) && !signbit(fmin(0.0, 0.0)), "fmax/fmin of equal zeros");
	EXPECT(fmax(NAN, 1) == 1 && fmin(2, NAN) == 2 && fmax(-1, 3) == 3 && fmin(-1, 3) == -1,
	       "fmax/fmin values");
}

static void test_math_names(void)
{
	/* Present, and the float forms agree with the double ones. */
	EXPECT(fabsf(j0f(1.5f) - (float) j0(1.5)) < 1e-6f, "j0f %a", j0f(1.5f));
	EXPECT(fabsf(j1f(1.5f) - (float) j1(1.5)) < 1e-6f, "j1f %a", j1f(1.5f));
	EXPECT(fabsf(y0f(1.5f) - (float) y0(1.5)) < 1e-6f, "y0f %a", y0f(1.5f));
	EXPECT(fabsf(y1f(1.5f) - (float) y1(1.5)) < 1e-6f, "y1f %a", y1f(1.5f));
	EXPECT(fabs(j0(0) - 1) < 1e-15 && fabs(j1(1) - 0.44005058574493355) < 1e-15, "j0, j1");
	/* Compared with == on purpose. 1e22 is the largest power of ten that a double holds exactly;
	   1e23 is in the tolerant table below. */
	EXPECT(pow10(2) == 100 && pow10(-1) == 0.1 && pow10(22) == 1e22 && exp10(-22) == 1e-22,
	       "pow10 %a %a", pow10(2), pow10(-1));
	/* exp10 within one ulp of the correctly rounded value */
	static const struct {
		double x, want;
	} exp10s[] = {
		{0.5, 0x1.94c583ada5b53p+1}, {300, 1e300}, {-300, 1e-300}, {307.5, 0x1.68423588e3be1p+1021},
		{-0.1, 0x1.96b230bcdc434p-1}, {23, 1e23},
	};
	for (size_t i = 0; i < sizeof exp10s / sizeof exp10s[0]; i++) {
		double got = exp10(exp10s[i].x), w = exp10s[i].want;
		/* nextafter gives the neighbours of w on both sides, so exactly three doubles are
		   accepted. */
		EXPECT(got >= nextafter(w, 0) && got <= nextafter(w, INFINITY), "exp10(%a) = %a, want %a",
		       exp10s[i].x, got, w);
	}
	EXPECT(exp10f(2) == 100.0f, "exp10f(2) = %a", exp10f(2));
}

static void test_random_state(void)
{
	/* Static because the generator goes on using its current array after this function returns. */
	static char s1[128], s2[64], ref[128];
	initstate(1, ref, sizeof ref);
	long want[3];
	for (int i = 0; i < 3; i++)
		want[i] = random();

	/* Same seed and size as ref, so s1 must repeat want[]. One number is drawn before switching to
	   s2. */
	initstate(1, s1, sizeof s1);
	long a = random();
	char *old = initstate(7, s2, sizeof s2);
	EXPECT(old == s1, "initstate returned %p, not the old array %p", (void *) old, (void *) s1);
	/* Moves the second generator on, which must not disturb the position saved in s1. */
	random();
	/* s1 has to resume at its second number. If its position were not kept, b and c would not
	   match want[1] and want[2]. */
	setstate(old);
	long b = random(), c = random();
	EXPECT(a == want[0] && b == want[1] && c == want[2],
	       "the first generator after setstate: %ld %ld %ld, want %ld %ld %ld", a, b, c,
	       want[0], want[1], want[2]);
}

static void test_hash_sizes(void)
{
	errno = 0;
	EXPECT(hcreate((size_t) -1) == 0 && errno == ENOMEM, "hcreate(SIZE_MAX) errno %d", errno);
	errno = 0;
	/* Cut to 32 bits this size would be 1 and the call would succeed, so the full width must be
	   checked. */
	EXPECT(hcreate((size_t) 0x100000001) == 0 && errno == ENOMEM, "hcreate(2^32 + 1) errno %d",
	       errno);
	EXPECT(hcreate(100) == 1, "hcreate(100)");
	ENTRY e = {"key", "value"};
	EXPECT(hsearch(e, ENTER) != NULL, "hsearch enter");
	/* FIND looks at the key only, so "value" can come only from the stored entry. */
	ENTRY *f = hsearch((ENTRY){"key", NULL}, FIND);
	EXPECT(f && strcmp(f->data, "value") == 0, "hsearch find");
	hdestroy();
}

static void test_memory_streams(void)
{
	static char buf[16];
	FILE *f = fmemopen(buf, sizeof buf, "w+");
	EXPECT(f != NULL, "fmemopen");
	if (!f)
		return;
	errno = 0;
	/* errno must stay 0 over a successful write and flush, not just the results be right. */
	EXPECT(fputs("hello", f) >= 0 && fflush(f) == 0 && errno == 0, "fmemopen write errno %d",
	       errno);
	long pos = ftell(f);
	EXPECT(pos == 5, "ftell after write: %ld", pos);
	errno = 0;
	EXPECT(fseek(f, 100, SEEK_SET) == -1 && errno == EINVAL, "fmemopen fseek past end: errno %d",
	       errno);
	EXPECT(fseek(f, 1, SEEK_SET) == 0 && ftell(f) == 1, "fmemopen fseek 1: ftell %ld", ftell(f));
	EXPECT(fputc('E', f) == 'E' && ftell(f) == 2, "ftell after putc %ld", ftell(f));
	fclose(f);
	/* Checked after fclose, which flushes the 'E' written at offset 1. The terminator comes from
	   the zeroed static buffer. */
	EXPECT(strcmp(buf, "hEllo") == 0, "fmemopen contents \"%s\"", buf);

	f = fmemopen(buf, 5, "r");
	char got[8] = {0};
	/* ftell must report the 3 bytes consumed, not how far the stream has read ahead. The -2 marks
	   a failed open, as ftell itself fails with -1. */
	EXPECT(f && fread(got, 1, 3, f) == 3 && ftell(f) == 3, "fmemopen read: ftell %ld",
	       f ? ftell(f) : -2L);
	if (f)
		fclose(f);

	char *mem = NULL;
	size_t size = 0;
	f = open_memstream(&mem, &size);
	EXPECT(f != NULL, "open_memstream");
	if (!f)
		return;
	errno = 0;
	/* mem and size are brought up to date by fflush or fclose, so size is tested after the flush. */
	EXPECT(fputs("abc", f) >= 0 && fflush(f) == 0 && errno == 0 && size == 3,
	       "open_memstream write: errno %d size %zu", errno, size);
	EXPECT(ftell(f) == 3, "open_memstream ftell %ld", ftell(f));
	errno = 0;
	EXPECT(fseek(f, -1, SEEK_SET) == -1 && errno == EINVAL, "open_memstream fseek -1: errno %d",
	       errno);
	fclose(f);
	EXPECT(mem && strcmp(mem, "abc") == 0, "open_memstream contents");
	/* After fclose the buffer belongs to the caller. */
	free(mem);
}

static void test_utf8(void)
{
	/* An n of (size_t) -1 means the sequence must be rejected. The accepted rows include
	   noncharacters, the last code point before the surrogates and the highest one, U+10FFFF. */
	static const struct {
		const char *in;
		size_t n;
		wchar_t wc;
	} cases[] = {
		{"\xef\xbf\xbe", 3, 0xfffe}, {"\xef\xbf\xbf", 3, 0xffff}, {"\xef\xbf\xbd", 3, 0xfffd},
		{"\xf4\x8f\xbf\xbf", 4, 0x10ffff}, {"\xed\x9f\xbf", 3, 0xd7ff},
		{"\xed\xa0\x80", (size_t) -1, 0}, /* a surrogate */
		{"\xc0\x80", (size_t) -1, 0},     /* not minimal */
	};
	/* Lacking both locales counts as a failure, not as a skipped test. */
	if (!setlocale(LC_CTYPE, "en_US.UTF-8") && !setlocale(LC_CTYPE, "C.UTF-8")) {
		EXPECT(0, "no UTF-8 locale");
		return;
	}
	for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		mbstate_t st;
		/* A fresh state per case, because a rejected sequence leaves it unspecified. */
		memset(&st, 0, sizeof st);
		wchar_t wc = 0;
		size_t n = mbrtowc(&wc, cases[i].in, strlen(cases[i].in), &st);
		EXPECT(n == cases[i].n && (n == (size_t) -1 || wc == cases[i].wc),
		       "mbrtowc case %zu: %zd, U+%04X", i, (ssize_t) n, (unsigned) wc);
	}
	char out[8];
	mbstate_t st;
	memset(&st, 0, sizeof st);
	EXPECT(wcrtomb(out, 0xffff, &st) == 3 && memcmp(out, "\xef\xbf\xbf", 3) == 0, "wcrtomb U+FFFF");
	setlocale(LC_CTYPE, "C");
}

static void test_inet(void)
{
	/* One to four parts, in decimal, octal or hex; the last part fills all remaining bytes. So
	   65535 fits in "1.2.65535" and gives 0x0102ffff, while 65536 is too big. "08" fails because 8
	   is no octal digit. White space ends an address, other trailing text spoils it. */
	static const struct {
		const char *in;
		int ok;
		in_addr_t host; /* the address in host order */
	} aton[] = {
		{"1.2.3.4", 1, 0x01020304}, {"0x7f.1", 1, 0x7f000001}, {"127.1", 1, 0x7f000001},
		{"4294967295", 1, 0xffffffff}, {"4294967296", 0, 0}, {"0xffffffff", 1, 0xffffffff},
		{"0XFFFFFFFF", 1, 0xffffffff}, {"1.0xffffff", 1, 0x01ffffff}, {"1.2.65535", 1, 0x0102ffff},
		{"1.2.65536", 0, 0}, {"1.16777216", 0, 0}, {"017.0.0.1", 1, 0x0f000001},
		{"0377.0xff.255.1", 1, 0xffffff01}, {"00", 1, 0}, {"08", 0, 0}, {"0x", 0, 0},
		{"0x.1", 0, 0}, {"0x0x1", 0, 0}, {"256.0.0.1", 0, 0}, {"1.2.3.4 junk", 1, 0x01020304},
		{"1.2.3.4\n", 1, 0x01020304}, {"1.2.3.4x", 0, 0}, {"", 0, 0}, {".", 0, 0},
		{"1..2", 0, 0}, {"1.2.3.4.", 0, 0}, {"1.2.3.", 0, 0}, {" 1.2.3.4", 0, 0},
	};
	for (size_t i = 0; i < sizeof aton / sizeof aton[0]; i++) {
		struct in_addr a = {0};
		int ok = inet_aton(aton[i].in, &a);
		EXPECT(ok == aton[i].ok && (!ok || ntohl(a.s_addr) == aton[i].host),
		       "inet_aton(\"%s\") = %d %08x", aton[i].in, ok, ntohl(a.s_addr));
		in_addr_t v = inet_addr(aton[i].in);
		in_addr_t want = aton[i].ok ? htonl(aton[i].host) : INADDR_NONE;
		EXPECT(v == want, "inet_addr(\"%s\") = %08x", aton[i].in, ntohl(v));
	}
	/* inet_pton is stricter: exactly four decimal parts and no leading zeros, though a lone 0 is
	   fine. */
	static const struct {
		const char *in;
		int ok;
	} pton[] = {
		{"1.2.03.4", 0}, {"01.2.3.4", 0}, {"1.2.3.00", 0}, {"1.2.3.4", 1}, {"0.0.0.0", 1},
		{"1.2.3.0", 1}, {"255.255.255.255", 1}, {"256.1.1.1", 0}, {"1.2.3", 0}, {"1.2.3.4.5", 0},
		{" 1.2.3.4", 0}, {"0x1.2.3.4", 0},
	};
	for (size_t i = 0; i < sizeof pton / sizeof pton[0]; i++) {
		unsigned char b[4];
		int ok = inet_pton(AF_INET, pton[i].in, b);
		EXPECT(ok == pton[i].ok, "inet_pton(\"%s\") = %d", pton[i].in, ok);
	}
	unsigned char b[16];
	EXPECT(inet_pton(AF_INET6, "::ffff:1.2.3.4", b) == 1 && b[15] == 4, "inet_pton v4-mapped");
	/* The IPv4 tail of an IPv6 address follows the same strict rule. */
	EXPECT(inet_pton(AF_INET6, "::ffff:1.2.03.4", b) == 0, "inet_pton v4-mapped leading zero");
}

int main(void)
{
	test_rounding();
	test_remquo();
	test_min_max();
	test_math_names();
	test_random_state();
	test_hash_sizes();
	test_memory_streams();
	test_utf8();
	test_inet();
	if (bad)
		return 1;
	puts("misc ok");
	return 0;
}
