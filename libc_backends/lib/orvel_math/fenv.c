/* The floating-point environment over the AArch64 control (FPCR) and status (FPSR)
   registers. Exceptions are raised by real operations, so that an enabled trap fires as it
   would for the program's own arithmetic. */
#include <fenv.h>

#define FPCR_RMODE_MASK 0xc00000u
#define FPCR_TRAP_SHIFT 8 /* FPCR bits 8-12 enable the traps of FPSR bits 0-4 */

static inline unsigned int get_fpcr(void) {
  unsigned long v;
  __asm__ volatile("mrs %0, fpcr" : "=r"(v));
  return (unsigned int)v;
}

static inline void set_fpcr(unsigned int v) {
  __asm__ volatile("msr fpcr, %0" : : "r"((unsigned long)v));
}

static inline unsigned int get_fpsr(void) {
  unsigned long v;
  __asm__ volatile("mrs %0, fpsr" : "=r"(v));
  return (unsigned int)v;
}

static inline void set_fpsr(unsigned int v) {
  __asm__ volatile("msr fpsr, %0" : : "r"((unsigned long)v));
}

int feclearexcept(int excepts) {
  if (excepts & ~FE_ALL_EXCEPT) return -1;
  set_fpsr(get_fpsr() & ~(unsigned int)excepts);
  return 0;
}

int fegetexceptflag(fexcept_t *flagp, int excepts) {
  if (excepts & ~FE_ALL_EXCEPT) return -1;
  *flagp = get_fpsr() & (unsigned int)excepts;
  return 0;
}

int fesetexceptflag(const fexcept_t *flagp, int excepts) {
  if (excepts & ~FE_ALL_EXCEPT) return -1;
  set_fpsr((get_fpsr() & ~(unsigned int)excepts) | (*flagp & (unsigned int)excepts));
  return 0;
}

int fetestexcept(int excepts) {
  return (int)(get_fpsr() & (unsigned int)excepts & FE_ALL_EXCEPT);
}

int feraiseexcept(int excepts) {
  if (excepts & ~FE_ALL_EXCEPT) return -1;
  volatile double zero = 0.0, one = 1.0, big = 0x1p1023, tiny = 0x1p-1022, r;
  if (excepts & FE_INVALID) r = zero / zero;
  if (excepts & FE_DIVBYZERO) r = one / zero;
  /* Overflow and underflow raise inexact with them, as C allows. */
  if (excepts & FE_OVERFLOW) r = big * big;
  if (excepts & FE_UNDERFLOW) r = tiny * tiny;
  if (excepts & FE_INEXACT) r = one + tiny;
  (void)r;
  return 0;
}

int fegetround(void) {
  return (int)(get_fpcr() & FPCR_RMODE_MASK);
}

int fesetround(int round) {
  if ((unsigned int)round & ~FPCR_RMODE_MASK) return -1;
  set_fpcr((get_fpcr() & ~FPCR_RMODE_MASK) | (unsigned int)round);
  return 0;
}

static void set_env(unsigned int fpcr, unsigned int fpsr) {
  set_fpcr(fpcr);
  set_fpsr(fpsr);
}

int fegetenv(fenv_t *envp) {
  envp->__fpcr = get_fpcr();
  envp->__fpsr = get_fpsr();
  return 0;
}

/* FE_DFL_ENV is what a program starts with: FPCR 0 (round to nearest, no traps, no
   flush-to-zero or default NaN) and no flags. */
int fesetenv(const fenv_t *envp) {
  if (envp == FE_DFL_ENV)
    set_env(0, 0);
  else if (envp == FE_NOMASK_ENV) {
    set_env((unsigned int)FE_ALL_EXCEPT << FPCR_TRAP_SHIFT, 0);
    if (((get_fpcr() >> FPCR_TRAP_SHIFT) & FE_ALL_EXCEPT) != FE_ALL_EXCEPT) return -1;
  } else
    set_env(envp->__fpcr, envp->__fpsr);
  return 0;
}

int feholdexcept(fenv_t *envp) {
  fegetenv(envp);
  set_env(envp->__fpcr & ~((unsigned int)FE_ALL_EXCEPT << FPCR_TRAP_SHIFT),
          envp->__fpsr & ~(unsigned int)FE_ALL_EXCEPT);
  return 0;
}

int feupdateenv(const fenv_t *envp) {
  unsigned int raised = get_fpsr() & FE_ALL_EXCEPT;
  if (fesetenv(envp) != 0) return -1;
  return feraiseexcept((int)raised);
}

int fegetexcept(void) {
  return (int)((get_fpcr() >> FPCR_TRAP_SHIFT) & FE_ALL_EXCEPT);
}

int feenableexcept(int excepts) {
  if (excepts & ~FE_ALL_EXCEPT) return -1;
  unsigned int old = get_fpcr();
  unsigned int want = old | ((unsigned int)excepts << FPCR_TRAP_SHIFT);
  set_fpcr(want);
  /* Trapping is optional: a processor without it reads the enable bits as zero. */
  if (get_fpcr() != want) {
    set_fpcr(old);
    return -1;
  }
  return (int)((old >> FPCR_TRAP_SHIFT) & FE_ALL_EXCEPT);
}

int fedisableexcept(int excepts) {
  if (excepts & ~FE_ALL_EXCEPT) return -1;
  unsigned int old = get_fpcr();
  set_fpcr(old & ~((unsigned int)excepts << FPCR_TRAP_SHIFT));
  return (int)((old >> FPCR_TRAP_SHIFT) & FE_ALL_EXCEPT);
}
