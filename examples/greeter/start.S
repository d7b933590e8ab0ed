// Process entry of C programs on our libc (the greeter, and the test programs): the frame
// chain ends here (zero frame pointer and return address); argc and argv come from the
// stack and the loader's finaliser from x0; __uClibc_main never returns, and abort stands
// behind it should it ever do.
    .text
    .global _start
    .type _start, %function
_start:
    mov x29, #0
    mov x30, #0
    mov x5, x0                      // rtld_fini: the loader's _dl_fini
    ldr w1, [sp]                    // argc
    add x2, sp, #8                  // argv
    mov x6, x2                      // stack_end: the argument vector
    adrp x0, main
    add x0, x0, :lo12:main
    adrp x3, _init
    add x3, x3, :lo12:_init
    adrp x4, _fini
    add x4, x4, :lo12:_fini
    bl __uClibc_main
    bl abort
    .size _start, . - _start

// Launcher directive: the kernel info page is expected at 0xb0000000.
    .section .roorvel_elf_aux, "a"
    .balign 8
    .quad 4, 24, 0xb0000000
