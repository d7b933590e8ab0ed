/* Included into every C source of libc.so by the build (the portable library, the thread
 * library, the backends). Their calls of the allocator go through the allocator's GOT
 * entries (which libc.so has anyway: the backends take its address and are built with
 * -fno-plt) instead of jump slots of their own, so each allocator function is bound once,
 * when libc.so is relocated, not again by the lazy resolver at its first call. The same for
 * the loader's _dl_app_init_array, which __uClibc_main calls on every start. All of them
 * stay preemptible.
 */
#ifndef _UCLIBC_NOPLT_H
#define _UCLIBC_NOPLT_H	1

extern void *malloc (__SIZE_TYPE__ __size) __attribute__ ((__noplt__));
extern void *calloc (__SIZE_TYPE__ __nmemb, __SIZE_TYPE__ __size) __attribute__ ((__noplt__));
extern void *realloc (void *__ptr, __SIZE_TYPE__ __size) __attribute__ ((__noplt__));
extern void free (void *__ptr) __attribute__ ((__noplt__));
extern void _dl_app_init_array (void) __attribute__ ((__noplt__));

#endif /* uclibc_noplt.h */
