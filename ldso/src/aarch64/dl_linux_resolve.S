// Lazy-binding entry. The module's first linkage entry has pushed the slot address (x16 of
// the calling linkage entry) and the return address (x30), set x16 to the address of word 2
// of the global offset table and jumped here. The argument registers of the pending call
// (x0-x8, q0-q7) are kept across the resolver, so the target sees the call as if made
// directly; the resolver keeps the callee-saved ones itself, and x30 comes back from the
// linkage entry's pair, so no frame record is made.

	.text
	.align	4
	.globl	_dl_linux_resolve
	.type	_dl_linux_resolve, %function
_dl_linux_resolve:
	stp	x0, x1, [sp, #-208]!
	stp	x2, x3, [sp, #16]
	stp	x4, x5, [sp, #32]
	stp	x6, x7, [sp, #48]
	str	x8, [sp, #64]
	stp	q0, q1, [sp, #80]
	stp	q2, q3, [sp, #112]
	stp	q4, q5, [sp, #144]
	stp	q6, q7, [sp, #176]

	ldr	x0, [x16, #-8]		// word 1: the module
	ldr	x1, [sp, #208]		// the slot address pushed by the linkage entry
	add	x2, x16, #8		// word 3: the first jump slot
	sub	x1, x1, x2		// the slot's distance from the first
	bl	_dl_linux_resolver
	mov	x17, x0

	ldp	q6, q7, [sp, #176]
	ldp	q4, q5, [sp, #144]
	ldp	q2, q3, [sp, #112]
	ldp	q0, q1, [sp, #80]
	ldr	x8, [sp, #64]
	ldp	x6, x7, [sp, #48]
	ldp	x4, x5, [sp, #32]
	ldp	x2, x3, [sp, #16]
	ldp	x0, x1, [sp], #208
	ldp	x16, x30, [sp], #16	// the linkage entry's pair: the caller's return address
	br	x17
	.size	_dl_linux_resolve, . - _dl_linux_resolve

	.section .note.GNU-stack, "", %progbits
