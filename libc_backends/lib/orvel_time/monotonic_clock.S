// The monotonic reader of clock_gettime's table: the kernel clock k (microseconds) from the
// kernel info page's routine, then seconds = k / 10^6 and nanoseconds = (k mod 10^6) * 1000,
// both exact for every 64-bit k. It is the hottest clock, so it is written out here: the
// caller's timespec pointer rides in the pair that saves the return address, the reciprocal
// of 10^6 and 10^6 itself come from one pair load instead of six moves, and both fields go
// out in one pair store.
#include <vq/sys/kip.h>

    .text
    .globl __libc_vq_monotonic_gettime
    .hidden __libc_vq_monotonic_gettime
    .type __libc_vq_monotonic_gettime, %function
    .balign 8
// int __libc_vq_monotonic_gettime(struct timespec *ts): x0 = ts; returns 0.
__libc_vq_monotonic_gettime:
    .cfi_startproc
    adrp x1, :got:vq_global_kip
    ldr x1, [x1, #:got_lo12:vq_global_kip]
    ldr x1, [x1]                      // the kernel info page
    add x1, x1, #VQ_KIP_CLOCK_ENTRY
    stp x0, x30, [sp, #-16]!
    .cfi_def_cfa_offset 16
    .cfi_offset 30, -8
    blr x1                            // x0 = k
    ldp x2, x30, [sp], #16
    .cfi_restore 30
    .cfi_def_cfa_offset 0
    adr x4, .Lper_second
    ldp x3, x4, [x4]                  // ceil(2^82 / 10^6), 10^6
    umulh x3, x0, x3
    lsr x3, x3, #18                   // seconds: the high word of k * ceil(2^82 / 10^6), >> 18
    msub x0, x3, x4, x0               // k mod 10^6
    mov x4, #1000
    mul x0, x0, x4                    // nanoseconds
    stp x3, x0, [x2]                  // tv_sec, tv_nsec
    mov w0, #0
    ret
    .cfi_endproc
    .balign 16
.Lper_second:
    .quad 0x431bde82d7b634db          // ceil(2^82 / 10^6): exact quotients for every 64-bit k
    .quad 1000000
    .size __libc_vq_monotonic_gettime, . - __libc_vq_monotonic_gettime

    .section .note.GNU-stack, "", %progbits
