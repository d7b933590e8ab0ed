// Entry of the loader. _start hands the initial stack to the start function, which returns
// the program's entry point; _dl_start_user then enters the program with the stack exactly
// as the launcher built it and x0 = _dl_fini, x1 = argc, x2 = argv, x3 = envp.
    .text
    .global _start
    .hidden _start
    .type _start, %function
_start:
    mov x29, #0
    mov x30, #0
    mov x0, sp
    bl _dl_start
    .size _start, . - _start

    .global _dl_start_user
    .type _dl_start_user, %function
_dl_start_user:
    mov x16, x0
    ldr w1, [sp]                    // argc: its low 32 bits
    add x2, sp, #8                  // argv
    add x3, x2, x1, lsl #3
    add x3, x3, #8                  // envp: past argv's terminating null
    adrp x0, :got:_dl_fini
    ldr x0, [x0, :got_lo12:_dl_fini]
    br x16
    .size _dl_start_user, . - _dl_start_user
