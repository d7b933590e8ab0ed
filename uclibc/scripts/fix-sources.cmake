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
