/* The thread-local storage layout, as the C library's internal headers ask the thread
 * library for it (they reach this file through #include_next <tls.h>).
 *
 * AArch64 layout: the thread pointer addresses a 16-byte thread control block whose first
 * word is the DTV pointer; the static TLS blocks follow it, and the thread descriptor
 * (1208 bytes) lies directly below it. The loader owns the DTV and the static blocks.
 */
#ifndef _VQ_TLS_H
#define _VQ_TLS_H	1

#ifndef __ASSEMBLER__
# include <stddef.h>
# include <stdint.h>

/* A DTV entry: the block's address (all ones: not allocated) and whether it is static. */
typedef struct
{
  void *pointer;
  unsigned char is_static;
} dtv_t;

/* The thread control block at the thread pointer. */
typedef struct
{
  dtv_t *dtv;
  void *private;
} tcbhead_t;
#endif

/* TLS is in use and the compiler supports __thread. */
#define USE_TLS		1
#define HAVE___THREAD	1

/* Variant I: the DTV pointer is at the thread pointer, the blocks above it. */
#define TLS_DTV_AT_TP	1
#define TLS_TCB_SIZE	16
#define TLS_TCB_ALIGN	16
/* The thread descriptor below the thread control block. */
#define TLS_PRE_TCB_SIZE	1208

#endif /* tls.h */
