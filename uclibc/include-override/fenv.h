/* Floating-point environment of the Vq runtime on AArch64 (ISO C99 <fenv.h>).
   The rounding mode is FPCR bits 22-23, the sticky exception flags are FPSR bits 0-4 and
   their trap enables FPCR bits 8-12; the macros below are those hardware bits. */
#ifndef _FENV_H
#define _FENV_H	1

#include <features.h>

#define FE_INVALID	0x01
#define FE_DIVBYZERO	0x02
#define FE_OVERFLOW	0x04
#define FE_UNDERFLOW	0x08
#define FE_INEXACT	0x10
#define FE_ALL_EXCEPT	(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT)

#define FE_TONEAREST	0x000000
#define FE_UPWARD	0x400000
#define FE_DOWNWARD	0x800000
#define FE_TOWARDZERO	0xc00000

/* The exception flags, as in FPSR. */
typedef unsigned int fexcept_t;

/* The whole environment: the control register and the status register. */
typedef struct
  {
    unsigned int __fpcr;
    unsigned int __fpsr;
  }
fenv_t;

/* The environment at program start: round to nearest, no flags, no traps. */
#define FE_DFL_ENV	((const fenv_t *) -1l)
#ifdef __USE_GNU
/* The default environment with every trap enabled (where the processor has traps). */
# define FE_NOMASK_ENV	((const fenv_t *) -2l)
#endif

__BEGIN_DECLS

extern int feclearexcept (int __excepts) __THROW;
extern int fegetexceptflag (fexcept_t *__flagp, int __excepts) __THROW;
extern int feraiseexcept (int __excepts) __THROW;
extern int fesetexceptflag (const fexcept_t *__flagp, int __excepts) __THROW;
extern int fetestexcept (int __excepts) __THROW;

extern int fegetround (void) __THROW;
extern int fesetround (int __rounding_direction) __THROW;

extern int fegetenv (fenv_t *__envp) __THROW;
extern int feholdexcept (fenv_t *__envp) __THROW;
extern int fesetenv (const fenv_t *__envp) __THROW;
extern int feupdateenv (const fenv_t *__envp) __THROW;

#ifdef __USE_GNU
/* Trap control. Trapping is optional on AArch64: these fail with -1 where the processor
   does not keep the enable bits. */
extern int feenableexcept (int __excepts) __THROW;
extern int fedisableexcept (int __excepts) __THROW;
extern int fegetexcept (void) __THROW;
#endif

__END_DECLS

#endif /* fenv.h */
