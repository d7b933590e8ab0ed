# Corrections to the unpacked portable sources, applied once right after unpacking. Each is
# an exact text replacement that must match, so a different tarball stops the build here
# instead of building the old fault.
#   cmake -DSRC=<unpacked tree> -P fix-sources.cmake

function(fix_source file old new why)
  set(path ${SRC}/${file})
  file(READ ${path} text)
  string(FIND "${text}" "${old}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "fix-sources: ${file}: the text to correct is not there (${why})")
  endif()
  string(REPLACE "${old}" "${new}" text "${text}")
  file(WRITE ${path} "${text}")
endfunction()

# malloc: the large-bin index of a request took its size as 32 bits, so a request of 4 GiB
# or more that cannot be met was sorted into a small bin and the allocator wrote past its
# heap instead of failing.
fix_source(libc/stdlib/malloc-standard/malloc.c
  "static int __malloc_largebin_index(unsigned int sz)"
  "static int __malloc_largebin_index(size_t sz)"
  "64-bit large-bin index")
fix_source(libc/stdlib/malloc-standard/malloc.c
  "    unsigned int  x = sz >> SMALLBIN_WIDTH;"
  "    size_t  x = sz >> SMALLBIN_WIDTH;"
  "64-bit large-bin index")

# exit: the destructors of the exiting thread's thread-local objects must all run before
# any destructor of a static object, whatever the order of their registration; the C
# library keeps them apart and runs them first.
fix_source(libc/stdlib/_atexit.c
  "void exit(int rv)
{
"
  "extern void __libc_run_thread_dtors(void) attribute_hidden;
void exit(int rv)
{
	__libc_run_thread_dtors();
"
  "thread-local destructors first")

# Headers. struct stat and struct stat64 gave their time fields as 32-bit seconds and
# nanoseconds unless _DEFAULT_SOURCE was in effect, so a program built for strict POSIX had a
# record 24 bytes shorter than the one stat() fills (memory behind it was overwritten), and
# no st_atim/st_mtim/st_ctim although POSIX.1-2008 requires them. The layout is now always
# that of three struct timespec; the names of older POSIX editions keep the same offsets.
foreach(field atime mtime ctime)
  fix_source(libc/sysdeps/linux/common-generic/bits/stat.h
    "    int st_${field};"
    "    long int st_${field};"
    "stat time fields as wide as struct timespec")
  fix_source(libc/sysdeps/linux/common-generic/bits/stat.h
    "    unsigned int st_${field}_nsec;"
    "    unsigned long int st_${field}_nsec;"
    "stat time fields as wide as struct timespec")
endforeach()
fix_source(libc/sysdeps/linux/common-generic/bits/stat.h
  "#ifdef __USE_MISC\n    /* Nanosecond"
  "#if defined __USE_MISC || defined __USE_XOPEN2K8\n    /* Nanosecond"
  "st_atim and friends under POSIX.1-2008")
fix_source(libc/sysdeps/linux/common-generic/bits/stat.h
  "# ifdef __USE_MISC\n    /* Nanosecond"
  "# if defined __USE_MISC || defined __USE_XOPEN2K8\n    /* Nanosecond"
  "st_atim and friends under POSIX.1-2008")

# mkstemp is a POSIX.1-2008 base function, not only an extension (mktemp stays one).
fix_source(include/stdlib.h
  "extern char *mktemp (char *__template) __THROW __nonnull ((1)) __wur;\n# endif\n"
  "extern char *mktemp (char *__template) __THROW __nonnull ((1)) __wur;\n# endif\n#endif\n#if defined __USE_MISC || defined __USE_XOPEN_EXTENDED || defined __USE_XOPEN2K8\n"
  "mkstemp under POSIX.1-2008")

# quick_exit and at_quick_exit (C11, and what C++'s <cstdlib> expects): the system provides
# them; the header did not declare them.
fix_source(include/stdlib.h
  "extern int atexit (void (*__func) (void)) __THROW __nonnull ((1));\n__END_NAMESPACE_STD\n"
  "extern int atexit (void (*__func) (void)) __THROW __nonnull ((1));\n#if defined __USE_ISOC11 || defined __USE_GNU || (defined __cplusplus && __cplusplus >= 201103L)\n/* Register a function to be called by `quick_exit'.  */\nextern int at_quick_exit (void (*__func) (void)) __THROW __nonnull ((1));\n/* Call the functions registered with `at_quick_exit' in reverse order, then end the\n   program with STATUS as `_Exit' does.  */\nextern void quick_exit (int __status) __THROW __attribute__ ((__noreturn__));\n#endif\n__END_NAMESPACE_STD\n"
  "quick_exit declared")

# scanf: %f, %lf and %Lf converted the digits to long double and then narrowed the result,
# rounding twice; each now rounds once, into the type stored (uclibc/fixes/strtod.c).
fix_source(libc/stdio/_scanf.c
  "		__fpmax_t x;
		char *e;
		x = __strtofpmax((char *) buf, &e, exp_adjust);
		assert(!*e);
		if (psfs->store) {
			if (psfs->dataargtype & PA_FLAG_LONG_LONG) {
				*((long double *)psfs->cur_ptr) = (long double) x;
			} else if (psfs->dataargtype & PA_FLAG_LONG) {
				*((double *)psfs->cur_ptr) = (double) x;
			} else {
				*((float *)psfs->cur_ptr) = (float) x;
			}
			++psfs->cnt;
		}"
  "		extern void __strtofp_store(const char *s, int exp_adjust, int kind, void *out)
			attribute_hidden;
		if (psfs->store) {
			__strtofp_store((char *) buf, exp_adjust,
				(psfs->dataargtype & PA_FLAG_LONG_LONG) ? 2
				: (psfs->dataargtype & PA_FLAG_LONG) ? 1 : 0, psfs->cur_ptr);
			++psfs->cnt;
		}"
  "scanf rounds once")

# lrint: a value that rounds to zero (|x| <= 0.5) left an exponent of -1023, and the shift
# by 20 - (-1023) bits was undefined (+-0.5 gave +-2); values of 2^52 and more lost the upper
# bits of the low word, shifted as 32 bits. Both as llrint already does it; the early zero
# for |x| < 0.25 is dropped too, since directed rounding may give +-1.
fix_source(libm/s_lrint.c
  "  if (_j0 < 20)
    {
      if (_j0 < -1)
	return 0;
      else
	{
	  w = two52[sx] + x;
	  t = w - two52[sx];
	  EXTRACT_WORDS (i0, i1, t);
	  _j0 = ((i0 >> 20) & 0x7ff) - 0x3ff;
	  i0 &= 0xfffff;
	  i0 |= 0x100000;

	  result = i0 >> (20 - _j0);
	}
    }"
  "  if (_j0 < 20)
    {
      w = two52[sx] + x;
      t = w - two52[sx];
      EXTRACT_WORDS (i0, i1, t);
      _j0 = ((i0 >> 20) & 0x7ff) - 0x3ff;
      i0 &= 0xfffff;
      i0 |= 0x100000;

      result = _j0 < 0 ? 0 : i0 >> (20 - _j0);
    }"
  "lrint near zero")
fix_source(libm/s_lrint.c
  "result = ((long int) i0 << (_j0 - 20)) | (i1 << (_j0 - 52));"
  "result = ((long int) i0 << (_j0 - 20)) | ((long int) i1 << (_j0 - 52));"
  "lrint of large values")

# remquo: the quotient came from lrint(|x/y|) of the rounded division: wrong where the
# division rounds (large quotients, ties) and with lrint's fault above. Now the low three bits
# of the integer quotient come exactly from fmod by 8|y| and steps of subtraction, and the
# remainder is the final step of the same reduction.
fix_source(libm/s_remquo.c
  "double remquo(double x, double y, int *quo)	/* wrapper remquo */
{
        int signx, signy, signres;
        int mswx;
        int mswy;
        double x_over_y;

        GET_HIGH_WORD(mswx, x);
        GET_HIGH_WORD(mswy, y);

        signx = (mswx & 0x80000000) >> 31;
        signy = (mswy & 0x80000000) >> 31;

        signres = (signx ^ signy) ? -1 : 1;

        x_over_y = fabs(x / y);

        *quo = signres * (lrint(x_over_y) & 0x7f);

        return remainder(x,y);
}"
  "double remquo(double x, double y, int *quo)	/* wrapper remquo */
{
	double ax = fabs(x), ay = fabs(y), scale = 1;
	int q = 0;

	*quo = 0;
	if (isnan(x) || isnan(y) || isinf(x) || y == 0)
		return (x * y) / (x * y);
	if (isinf(y))
		return x;
	if (ay > 0x1p1020) {	/* 8|y| would overflow: scale both down, exactly */
		if (ax < 0.5 * ay)
			return x;
		ax *= 0x1p-8;
		ay *= 0x1p-8;
		scale = 0x1p8;
	}
	ax = fmod(ax, 8 * ay);	/* exact; the quotient's low three bits remain */
	if (ax >= 4 * ay) {
		ax -= 4 * ay;
		q += 4;
	}
	if (ax >= 2 * ay) {
		ax -= 2 * ay;
		q += 2;
	}
	if (ax >= ay) {
		ax -= ay;
		q += 1;
	}
	/* the quotient to nearest, ties to even (halving a tiny |y| would round) */
	if (ay < 0x1p-1021 ? (ax + ax > ay || (ax + ax == ay && (q & 1)))
			   : (ax > 0.5 * ay || (ax == 0.5 * ay && (q & 1)))) {
		ax -= ay;
		q += 1;
	}
	q &= 7;
	*quo = signbit(x) != signbit(y) ? -q : q;
	ax *= scale;
	return signbit(x) ? -ax : ax;
}"
  "exact remquo quotient")

# fmax, fmin: of two zeros, fmax must prefer +0 and fmin -0 (they compared equal, and the
# second argument was returned).
fix_source(libm/s_fmax.c
  "  return x > y ? x : y;"
  "  if (x == y)
    return signbit(x) ? y : x;
  return x > y ? x : y;"
  "fmax of signed zeros")
fix_source(libm/s_fmin.c
  "  return x < y ? x : y;"
  "  if (x == y)
    return signbit(x) ? x : y;
  return x < y ? x : y;"
  "fmin of signed zeros")

# j0f, y0f, j1f, y1f (and the long double j0l, y0l, j1l, y1l, jnl, ynl): their wrappers
# were compiled only when XSI math was off, the opposite of what the makefiles intend, so
# the functions were missing. y0f named a float kernel that does not exist.
fix_source(libm/w_j0f.c
  "#ifndef __DO_XSI_MATH__"
  "#ifdef __DO_XSI_MATH__"
  "XSI Bessel wrappers")
fix_source(libm/w_j1f.c
  "#ifndef __DO_XSI_MATH__"
  "#ifdef __DO_XSI_MATH__"
  "XSI Bessel wrappers")
fix_source(libm/w_j0f.c
  "return (float) __ieee754_y0f ((double) x);"
  "return (float) __ieee754_y0 ((double) x);"
  "y0f calls y0")
fix_source(libm/w_j0l.c
  "# ifndef __DO_XSI_MATH__"
  "# ifdef __DO_XSI_MATH__"
  "XSI Bessel wrappers")
fix_source(libm/w_j1l.c
  "# ifndef __DO_XSI_MATH__"
  "# ifdef __DO_XSI_MATH__"
  "XSI Bessel wrappers")
fix_source(libm/w_jnl.c
  "# ifndef __DO_XSI_MATH__"
  "# ifdef __DO_XSI_MATH__"
  "XSI Bessel wrappers")

# pow10: the alias was made of the library-internal name only, so pow10 itself was not
# exported (pow10f and pow10l were).
fix_source(libm/w_exp10.c
  "strong_alias (exp10, pow10)"
  "strong_alias (exp10, pow10)
libm_hidden_def(pow10)"
  "pow10 exported")

# initstate_r: the generator being replaced did not get its position saved in its state
# array, so setstate() with the array initstate() returned restarted that generator at a
# stale position instead of where it stopped.
fix_source(libc/stdlib/random_r.c
  "    buf->rand_type = type;
    buf->rand_sep = separation;
    buf->rand_deg = degree;
    state = &((int32_t *) arg_state)[1];	/* First location.  */"
  "    if (buf->state != NULL) {	/* the old generator's type and position, for setstate */
	int32_t *old_state = buf->state;
	old_state[-1] = buf->rand_type == TYPE_0 ? TYPE_0
	    : (buf->rptr - old_state) * MAX_TYPES + buf->rand_type;
    }
    buf->rand_type = type;
    buf->rand_sep = separation;
    buf->rand_deg = degree;
    state = &((int32_t *) arg_state)[1];	/* First location.  */"
  "initstate_r saves the old state")

# hcreate_r: the prime search took the size as unsigned int, and adding 2 could wrap, so
# hcreate((size_t)-1) made a table of one entry and succeeded. Sizes past what the table's
# unsigned size holds now fail with ENOMEM, and the prime test uses size_t throughout.
fix_source(libc/misc/search/_hsearch_r.c
  "static int isprime (unsigned int number)
{
  /* no even number will be passed */
  unsigned int divisor = 3;"
  "static int isprime (size_t number)
{
  /* no even number will be passed */
  size_t divisor = 3;"
  "hcreate size")
fix_source(libc/misc/search/_hsearch_r.c
  "#include <errno.h>
"
  "#include <errno.h>
#include <limits.h>
"
  "hcreate size")
fix_source(libc/misc/search/_hsearch_r.c
  "  nel |= 1;      /* make odd */
  while (!isprime (nel))
    nel += 2;
"
  "  nel |= 1;      /* make odd */
  while (nel <= UINT_MAX - 2 && !isprime (nel))
    nel += 2;
  if (nel > UINT_MAX - 2)
    {
      __set_errno (ENOMEM);
      return 0;
    }
"
  "hcreate size")

# Custom streams: every write set errno to EAGAIN beforehand (to name the failure of a
# write function that returns 0) and left it so after a successful write; the memory streams'
# seek functions failed without an errno, so a failed fseek after writing reported EAGAIN.
# Writes now keep errno on success, and the seeks fail with EINVAL.
fix_source(libc/stdio/_stdio.h
  "	__set_errno(EAGAIN); \\
	w = cfile->__gcs.write(cfile->__cookie, ##ARGS); \\
"
  "	int saved_errno = errno; \\
	__set_errno(EAGAIN); \\
	w = cfile->__gcs.write(cfile->__cookie, ##ARGS); \\
	if (w > 0) \\
		__set_errno(saved_errno); \\
"
  "custom-stream errno")
fix_source(libc/stdio/fmemopen.c
  "	if (((uintmax_t) p) > COOKIE->eof) {
		return -1;"
  "	if (((uintmax_t) p) > COOKIE->eof) {
		__set_errno(EINVAL);
		return -1;"
  "memory stream seek errno")
fix_source(libc/stdio/open_memstream.c
  "	if (((uintmax_t) p) >= SIZE_MAX - 1) {
		return -1;"
  "	if (((uintmax_t) p) >= SIZE_MAX - 1) {
		__set_errno(EINVAL);
		return -1;"
  "memory stream seek errno")

# UTF-8: U+FFFE and U+FFFF are noncharacters but valid scalar values; mbrtowc and the other
# converters rejected them (and wcrtomb would not encode them).
fix_source(libc/misc/wchar/wchar.c
  "|| ( ((__uwchar_t)(wc - 0xfffeU)) < 2)"
  ""
  "U+FFFE and U+FFFF")
fix_source(libc/misc/wchar/wchar.c
  "(((__uwchar_t)((pwcs[i]) - 0xfffeU)) < 2)
				 || "
  ""
  "U+FFFE and U+FFFF")

# inet_pton: an IPv4 part with a leading zero ("1.2.03.4") was accepted; the dotted-decimal
# form has none.
fix_source(libc/inet/ntop.c
  "			u_int new = *tp * 10 + (ch - '0');

			if (new > 255)"
  "			u_int new = *tp * 10 + (ch - '0');

			if (saw_digit && *tp == 0)
				return 0;
			if (new > 255)"
  "inet_pton leading zero")

# inet_aton, inet_addr: only four decimal parts were understood. The parts may be decimal,
# octal (leading 0) or hexadecimal (0x), and there may be one to four of them, the last one
# filling the remaining bytes (a.b.c: c is 16 bits, a.b: b is 24 bits, a: 32 bits).
fix_source(libc/inet/addr.c
  "	addr = 0;
	for (part = 1; part <= 4; part++) {

		if (!isdigit(*cp))
			return 0;

		value = 0;
		while (isdigit(*cp)) {
			value *= 10;
			value += *cp++ - '0';
			if (value > 255)
				return 0;
		}

		if (part < 4) {
			if (*cp++ != '.')
				return 0;
		} else {
			char c = *cp++;
			if (c != '\\0' && !isspace(c))
				return 0;
		}

		addr <<= 8;
		addr |= value;
	}
"
  "	{
		unsigned long part_value[4];
		int n = 0;

		(void) value;
		(void) part;
		for (;;) {
			unsigned long v = 0;
			int base = 10, digits = 0;

			if (!isdigit(*cp))
				return 0;
			if (*cp == '0') {
				cp++;
				base = 8;
				digits = 1;
				if (*cp == 'x' || *cp == 'X') {
					cp++;
					base = 16;
					digits = 0;
				}
			}
			for (;; cp++) {
				int d;

				if (*cp >= '0' && *cp <= '9')
					d = *cp - '0';
				else if (base == 16 && isxdigit(*cp))
					d = (*cp | 0x20) - 'a' + 10;
				else
					break;
				if (d >= base)
					return 0;
				v = v * base + d;
				if (v > 0xffffffffUL)
					return 0;
				digits++;
			}
			if (!digits)
				return 0;
			part_value[n++] = v;
			if (*cp != '.')
				break;
			if (n == 4)
				return 0;
			cp++;
		}
		if (*cp != '\\0' && !isspace(*cp))
			return 0;
		/* every part but the last is one byte; the last fills the rest */
		for (int i = 0; i < n - 1; i++)
			if (part_value[i] > 0xff)
				return 0;
		if (part_value[n - 1] > (0xffffffffUL >> (8 * (n - 1))))
			return 0;
		addr = 0;
		for (int i = 0; i < n - 1; i++)
			addr |= (in_addr_t) part_value[i] << (24 - 8 * i);
		addr |= (in_addr_t) part_value[n - 1];
	}
"
  "inet_aton number forms")

# exp10 (pow10, exp10f): exp(M_LN10 * x) carried the rounding of the product, up to
# |x ln 10| * 2^-53 relatively (some hundred ulps; pow10(2) was not 100). Integral powers
# up to 10^22 are now exact, and otherwise the product's rounding error, and that of
# M_LN10 itself, are carried as a second term.
fix_source(libm/e_exp10.c
  "    return __ieee754_exp (M_LN10 * arg);"
  "    {
      static const double ln10_lo = -2.1707562233822494e-16; /* ln 10 - M_LN10 */
      double hi, lo, e;

      if (arg >= -22 && arg <= 22 && arg == (int) arg)
	{
	  double p = 1;
	  int n = arg < 0 ? -(int) arg : (int) arg;
	  while (n--)
	    p *= 10;
	  return arg < 0 ? 1 / p : p;
	}
      hi = M_LN10 * arg;
      lo = __builtin_fma (M_LN10, arg, -hi) + ln10_lo * arg;
      e = __ieee754_exp (hi);
      if (!isfinite (e) || e == 0)
	return e;
      return e + e * lo;
    }"
  "exp10 accuracy")

# The character classes of <ctype.h> take glibc's bit values (on a little-endian machine,
# classes 0-7 in the high byte): GCC's C++ library as Debian builds it tests those values in
# the tables of its ctype<char>, and the same header gives them to programs. The C library's
# own tables are written with these names, and its wide classes (which it combines with the
# narrow ones) take the same values, so nothing else changes.
fix_source(include/ctype.h
  "# define _ISbit(bit)	(1 << (bit))"
  "# define _ISbit(bit)	((bit) < 8 ? ((1 << (bit)) << 8) : ((1 << (bit)) >> 8))"
  "glibc's character-class bits")
fix_source(include/wctype.h
  "#  define _ISwbit(bit)	(1 << (bit))"
  "#  define _ISwbit(bit)	((bit) < 8 ? ((1 << (bit)) << 8) : ((1 << (bit)) >> 8))"
  "the wide classes equal the narrow ones")

# timespec_get (C11; C++17's <ctime> names it) with its base TIME_UTC: the system provides it.
fix_source(include/time.h
  "extern time_t time (time_t *__timer) __THROW;\nlibc_hidden_proto(time)\n"
  "extern time_t time (time_t *__timer) __THROW;\nlibc_hidden_proto(time)\n\n#if defined __USE_ISOC11 || defined __USE_GNU || (defined __cplusplus && __cplusplus >= 201103L)\n/* The base of timespec_get: the realtime clock.  */\n# define TIME_UTC 1\n/* Store the current time of BASE in *TS; return BASE, or 0 for an unknown base.  */\nextern int timespec_get (struct timespec *__ts, int __base) __THROW __nonnull ((1));\n#endif\n"
  "timespec_get declared")

# errno inside libc.so: through a hidden alias, as h_errno already is. A reference to the
# exported name gives a thread-local relocation against it, looked up at every start; the
# hidden alias is resolved when libc.so is linked. Programs keep __errno_location.
fix_source(libc/misc/internals/errno.c
  "__thread int errno attribute_tls_model_ie;\n"
  "__thread int errno attribute_tls_model_ie;\nextern __thread int __libc_errno __attribute__ ((alias (\"errno\"))) attribute_hidden;\n"
  "errno through a hidden alias")
fix_source(include/errno.h
  "#  undef errno\n#   define errno errno             /* For #ifndef errno tests.  */\nextern __thread int errno attribute_tls_model_ie;\n"
  "#  undef errno\n#  ifndef NOT_IN_libc\n#   define errno __libc_errno\nextern __thread int errno attribute_tls_model_ie attribute_hidden;\n#  else\n#   define errno errno             /* For #ifndef errno tests.  */\nextern __thread int errno attribute_tls_model_ie;\n#  endif\n"
  "errno through a hidden alias")
