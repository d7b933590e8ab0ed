// The only instruction sequence that enters the kernel. Weak, so that each deliverable
// carries its own copy and an executable's copy is found first.
    .text
    .weak __vq_sys_syscall
    .type __vq_sys_syscall, %function
    .balign 4
__vq_sys_syscall:
    svc #0
    ret
    .size __vq_sys_syscall, . - __vq_sys_syscall
