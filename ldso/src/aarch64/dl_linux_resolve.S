// Lazy-binding entry. The module's first linkage entry has pushed the slot address (x16 of
// the calling linkage entry) and the return address (x30), set x16 to the address of word 2
// of the global offset table and jumped here. The argument registers of the pending call
// are kept across the resolver, so the target sees the call as if made directly.

	.text
	.align	4
	.globl	_dl_linux_resolve
	.type	_dl_linux_resolve, %function
_dl_linux_resolve:
	stp	x29, x30, [sp, #-224]!
	mov	x29, sp
	stp	x0, x1, [sp, #16]
	stp	x2, x3, [sp, #32]
	stp	x4, x5, [sp, #48]
	stp	x6, x7, [sp, #64]
	stp	x8, x9, [sp, #80]
	stp	q0, q1, [sp, #96]
	stp	q2, q3, [sp, #128]
	stp	q4, q5, [sp, #160]
	stp	q6, q7, [sp, #192]

	ldr	x0, [x16, #-8]		// word 1: the module
	ldr	x1, [sp, #224]		// the slot address pushed by the linkage entry
	add	x2, x16, #8		// word 3: the first jump slot
	sub	x1, x1, x2
	add	x1, x1, x1, lsl #1	// 24-byte entries per 8-byte slot
	bl	_dl_linux_resolver
	mov	x17, x0

	ldp	q6, q7, [sp, #192]
	ldp	q4, q5, [sp, #160]
	ldp	q2, q3, [sp, #128]
	ldp	q0, q1, [sp, #96]
	ldp	x8, x9, [sp, #80]
	ldp	x6, x7, [sp, #64]
	ldp	x4, x5, [sp, #48]
	ldp	x2, x3, [sp, #32]
	ldp	x0, x1, [sp, #16]
	ldp	x29, x30, [sp], #224
	ldp	x16, x30, [sp], #16	// the linkage entry's pair: the caller's return address
	br	x17
	.size	_dl_linux_resolve, . - _dl_linux_resolve

	.section .note.GNU-stack, "", %progbits
