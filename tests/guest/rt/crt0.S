// Entry of freestanding test programs: hand the initial stack to the C start routine.
    .text
    .global _start
    .type _start, %function
_start:
    mov x29, #0
    mov x30, #0
    mov x0, sp
    bl __vqrt_start
1:  b 1b
    .size _start, . - _start

// The one instruction sequence that enters the kernel.
    .weak __vq_sys_syscall
    .global __vq_sys_syscall
    .type __vq_sys_syscall, %function
__vq_sys_syscall:
    svc #0
    ret
    .size __vq_sys_syscall, . - __vq_sys_syscall
