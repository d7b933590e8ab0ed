/* Names that code built against glibc's headers calls (GCC's C++ library among it) for
   functions this C library has under other names: the assertion handler, the multibyte
   length, and get_nprocs, which the headers otherwise give as a macro over sysconf. The
   locale functions with the __ prefix are in glibc_locale.c. */
#include <assert.h>
#include <stdlib.h>
#include <sys/sysinfo.h>
#include <unistd.h>

void __assert_fail(const char *assertion, const char *file, unsigned int line, const char *function) {
  __assert(assertion, file, line, function);
}

size_t __ctype_get_mb_cur_max(void) { return _stdlib_mb_cur_max(); }

#undef get_nprocs
#undef get_nprocs_conf
int get_nprocs(void) { return (int)sysconf(_SC_NPROCESSORS_ONLN); }
int get_nprocs_conf(void) { return (int)sysconf(_SC_NPROCESSORS_CONF); }
