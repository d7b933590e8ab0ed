// Process entry of programs on libc: a zero frame pointer and return address end stack
// walks here; argc and argv come from the stack, the loader's finaliser from x0, and
// __uClibc_main(main, argc, argv, _init, _fini, rtld_fini, stack_end) never returns.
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
    adrp x0, :got:main
    ldr x0, [x0, :got_lo12:main]
    adrp x3, :got:_init
    ldr x3, [x3, :got_lo12:_init]
    adrp x4, :got:_fini
    ldr x4, [x4, :got_lo12:_fini]
    b __uClibc_main
    .size _start, . - _start
