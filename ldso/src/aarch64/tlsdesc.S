// TLS descriptor entry functions. Contract: x0 holds the descriptor's address on entry and
// the variable's offset from the thread pointer on return; every other register, the
// vector registers included, keeps its value.

#define DESC_ARG 8
#define DYN_MODULE 0
#define DYN_OFFSET 8
#define DYN_GEN 16
#define SAVE_SIZE 688 /* x1..x19, x29, x30 (176 bytes) and q0..q31 */

.macro save_all
	sub	sp, sp, #SAVE_SIZE
	stp	x1, x2, [sp, #0]
	stp	x3, x4, [sp, #16]
	stp	x5, x6, [sp, #32]
	stp	x7, x8, [sp, #48]
	stp	x9, x10, [sp, #64]
	stp	x11, x12, [sp, #80]
	stp	x13, x14, [sp, #96]
	stp	x15, x16, [sp, #112]
	stp	x17, x18, [sp, #128]
	str	x19, [sp, #144]
	stp	x29, x30, [sp, #152]
	add	x29, sp, #152
	stp	q0, q1, [sp, #176]
	stp	q2, q3, [sp, #208]
	stp	q4, q5, [sp, #240]
	stp	q6, q7, [sp, #272]
	stp	q8, q9, [sp, #304]
	stp	q10, q11, [sp, #336]
	stp	q12, q13, [sp, #368]
	stp	q14, q15, [sp, #400]
	stp	q16, q17, [sp, #432]
	stp	q18, q19, [sp, #464]
	stp	q20, q21, [sp, #496]
	stp	q22, q23, [sp, #528]
	stp	q24, q25, [sp, #560]
	stp	q26, q27, [sp, #592]
	stp	q28, q29, [sp, #624]
	stp	q30, q31, [sp, #656]
.endm

.macro restore_all
	ldp	q0, q1, [sp, #176]
	ldp	q2, q3, [sp, #208]
	ldp	q4, q5, [sp, #240]
	ldp	q6, q7, [sp, #272]
	ldp	q8, q9, [sp, #304]
	ldp	q10, q11, [sp, #336]
	ldp	q12, q13, [sp, #368]
	ldp	q14, q15, [sp, #400]
	ldp	q16, q17, [sp, #432]
	ldp	q18, q19, [sp, #464]
	ldp	q20, q21, [sp, #496]
	ldp	q22, q23, [sp, #528]
	ldp	q24, q25, [sp, #560]
	ldp	q26, q27, [sp, #592]
	ldp	q28, q29, [sp, #624]
	ldp	q30, q31, [sp, #656]
	ldp	x1, x2, [sp, #0]
	ldp	x3, x4, [sp, #16]
	ldp	x5, x6, [sp, #32]
	ldp	x7, x8, [sp, #48]
	ldp	x9, x10, [sp, #64]
	ldp	x11, x12, [sp, #80]
	ldp	x13, x14, [sp, #96]
	ldp	x15, x16, [sp, #112]
	ldp	x17, x18, [sp, #128]
	ldr	x19, [sp, #144]
	ldp	x29, x30, [sp, #152]
	add	sp, sp, #SAVE_SIZE
.endm

.macro entry name
	.text
	.p2align 4
	.globl	\name
	.hidden	\name
	.type	\name, %function
\name:
	.cfi_startproc
.endm

.macro end name
	.cfi_endproc
	.size	\name, . - \name
.endm

// Static: the argument is the offset.
entry _dl_tlsdesc_return
	ldar	xzr, [x0]
	ldr	x0, [x0, #DESC_ARG]
	ret
end _dl_tlsdesc_return

// Undefined weak: thread pointer + result = the argument.
entry _dl_tlsdesc_undefweak
	str	x1, [sp, #-16]!
	ldar	xzr, [x0]
	ldr	x0, [x0, #DESC_ARG]
	mrs	x1, tpidr_el0
	sub	x0, x0, x1
	ldr	x1, [sp], #16
	ret
end _dl_tlsdesc_undefweak

// Dynamic: the argument is a dl_tlsdesc_dynamic record. The fast path needs a DTV as new
// as the record and an allocated block; anything else goes through __tls_get_addr.
entry _dl_tlsdesc_dynamic
	stp	x1, x2, [sp, #-32]!
	stp	x3, x4, [sp, #16]
	ldar	xzr, [x0]
	ldr	x1, [x0, #DESC_ARG]
	mrs	x4, tpidr_el0
	ldr	x2, [x4]		// DTV
	ldr	x3, [x2]		// its generation
	ldr	x0, [x1, #DYN_GEN]
	cmp	x0, x3
	b.hi	1f
	ldr	x0, [x1, #DYN_MODULE]
	lsl	x0, x0, #4
	ldr	x0, [x2, x0]
	cmn	x0, #1
	b.eq	1f
	ldr	x3, [x1, #DYN_OFFSET]
	add	x0, x0, x3
	sub	x0, x0, x4
	ldp	x3, x4, [sp, #16]
	ldp	x1, x2, [sp], #32
	ret
	// Slow path: x1 still holds the record, whose first two words are the TLS index.
1:	save_all
	mov	x0, x1
	bl	_dl_tlsdesc_dynamic_slow
	mrs	x1, tpidr_el0
	sub	x0, x0, x1
	restore_all
	ldp	x3, x4, [sp, #16]
	ldp	x1, x2, [sp], #32
	ret
end _dl_tlsdesc_dynamic

// Lazy: entered from the module's descriptor trampoline, which pushed x2 and x3 and left
// the address of the module's global offset table in x3 (word 1: the module).
entry _dl_tlsdesc_lazy
	save_all
	mov	x19, x0
	ldr	x1, [x3, #8]
	bl	_dl_tlsdesc_lazy_fixup
	mov	x0, x19
	ldar	x1, [x0]
	blr	x1
	restore_all
	ldp	x2, x3, [sp], #16
	ret
end _dl_tlsdesc_lazy

// Hold: another thread is resolving this descriptor; wait for it on the loader's lock.
entry _dl_tlsdesc_hold
	save_all
	mov	x19, x0
	ldar	x1, [x0]
	adrp	x2, _dl_tlsdesc_hold
	add	x2, x2, :lo12:_dl_tlsdesc_hold
	cmp	x1, x2
	b.ne	1f
	bl	_dl_tlsdesc_hold_wait
1:	mov	x0, x19
	ldar	x1, [x0]
	blr	x1
	restore_all
	ret
end _dl_tlsdesc_hold

	.section .note.GNU-stack, "", %progbits
