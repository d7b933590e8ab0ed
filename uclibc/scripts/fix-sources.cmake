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
