/* Included into every C source of libc.so by the build (the portable library, the thread
 * library, the backends). The allocator functions that libc.so calls while it starts
 * (malloc, realloc, free), and the loader's _dl_app_init_array that __uClibc_main calls on
 * every start, are called through GOT entries: each is bound once, when libc.so is
 * relocated, instead of by the lazy resolver at its first call, which costs more. Every
 * other call of a preemptible or imported function goes through the PLT and is bound only
 * if it is made. All of them stay preemptible.
 */
#ifndef _UCLIBC_NOPLT_H
#define _UCLIBC_NOPLT_H	1

extern void *malloc (__SIZE_TYPE__ __size) __attribute__ ((__noplt__));
extern void *realloc (void *__ptr, __SIZE_TYPE__ __size) __attribute__ ((__noplt__));
extern void free (void *__ptr) __attribute__ ((__noplt__));
extern void _dl_app_init_array (void) __attribute__ ((__noplt__));

#endif /* uclibc_noplt.h */
