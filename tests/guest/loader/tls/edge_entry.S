// Entry of ld_edge_start: keeps the registers the loader hands over (x0..x3 and sp) for
// main to inspect, then starts the test runtime like its own entry does.
    .text
    .global edge_start
    .type edge_start, %function
edge_start:
    adrp x9, edge_regs
    add x9, x9, :lo12:edge_regs
    stp x0, x1, [x9]
    stp x2, x3, [x9, #16]
    mov x10, sp
    str x10, [x9, #32]
    mov x29, #0
    mov x30, #0
    mov x0, sp
    bl __vqrt_start
1:  b 1b
    .size edge_start, . - edge_start

    .bss
    .balign 8
    .global edge_regs
edge_regs:
    .skip 40

    .section .note.GNU-stack, "", %progbits
