/* Heap growth for malloc-standard, included into its sources by the build.
 *
 * The heap grows through uclibc_morecore (a backend, on anonymous mappings) instead of
 * sbrk. It keeps sbrk's contract (an increment of 0 or less returns the current break,
 * failure returns (void *) -1), but successive blocks need not be adjacent, so the
 * allocator must not assume a contiguous heap.
 */
#ifndef _UCLIBC_MORECORE_H
#define _UCLIBC_MORECORE_H	1

#include <stdint.h>

extern void *uclibc_morecore (intptr_t __increment);

#define MORECORE		uclibc_morecore
#define MORECORE_CONTIGUOUS	0

#endif /* uclibc_morecore.h */
