// Calls a TLS descriptor the way compiled code does (x0 = descriptor, blr to its entry in
// x1) with every other register holding a known pattern, and stores all registers as they
// come back: out[0] x0, out[n] xn for n = 1..28, out[30 + 2k] and out[31 + 2k] qk.
// uintptr_t tls_call_checked(dl_tlsdesc *td, uint64_t out[94])
	.text
	.p2align 2
	.globl	tls_call_checked
	.type	tls_call_checked, %function
tls_call_checked:
	sub	sp, sp, #176
	stp	x29, x30, [sp]
	mov	x29, sp
	stp	x19, x20, [sp, #16]
	stp	x21, x22, [sp, #32]
	stp	x23, x24, [sp, #48]
	stp	x25, x26, [sp, #64]
	stp	x27, x28, [sp, #80]
	str	x1, [sp, #96]
	stp	d8, d9, [sp, #112]
	stp	d10, d11, [sp, #128]
	stp	d12, d13, [sp, #144]
	stp	d14, d15, [sp, #160]
	mov	x9, #8192
	dup	v0.2d, x9
	mov	x9, #8193
	dup	v1.2d, x9
	mov	x9, #8194
	dup	v2.2d, x9
	mov	x9, #8195
	dup	v3.2d, x9
	mov	x9, #8196
	dup	v4.2d, x9
	mov	x9, #8197
	dup	v5.2d, x9
	mov	x9, #8198
	dup	v6.2d, x9
	mov	x9, #8199
	dup	v7.2d, x9
	mov	x9, #8200
	dup	v8.2d, x9
	mov	x9, #8201
	dup	v9.2d, x9
	mov	x9, #8202
	dup	v10.2d, x9
	mov	x9, #8203
	dup	v11.2d, x9
	mov	x9, #8204
	dup	v12.2d, x9
	mov	x9, #8205
	dup	v13.2d, x9
	mov	x9, #8206
	dup	v14.2d, x9
	mov	x9, #8207
	dup	v15.2d, x9
	mov	x9, #8208
	dup	v16.2d, x9
	mov	x9, #8209
	dup	v17.2d, x9
	mov	x9, #8210
	dup	v18.2d, x9
	mov	x9, #8211
	dup	v19.2d, x9
	mov	x9, #8212
	dup	v20.2d, x9
	mov	x9, #8213
	dup	v21.2d, x9
	mov	x9, #8214
	dup	v22.2d, x9
	mov	x9, #8215
	dup	v23.2d, x9
	mov	x9, #8216
	dup	v24.2d, x9
	mov	x9, #8217
	dup	v25.2d, x9
	mov	x9, #8218
	dup	v26.2d, x9
	mov	x9, #8219
	dup	v27.2d, x9
	mov	x9, #8220
	dup	v28.2d, x9
	mov	x9, #8221
	dup	v29.2d, x9
	mov	x9, #8222
	dup	v30.2d, x9
	mov	x9, #8223
	dup	v31.2d, x9
	ldr	x1, [x0]
	mov	x2, #4098
	mov	x3, #4099
	mov	x4, #4100
	mov	x5, #4101
	mov	x6, #4102
	mov	x7, #4103
	mov	x8, #4104
	mov	x9, #4105
	mov	x10, #4106
	mov	x11, #4107
	mov	x12, #4108
	mov	x13, #4109
	mov	x14, #4110
	mov	x15, #4111
	mov	x16, #4112
	mov	x17, #4113
	mov	x19, #4115
	mov	x20, #4116
	mov	x21, #4117
	mov	x22, #4118
	mov	x23, #4119
	mov	x24, #4120
	mov	x25, #4121
	mov	x26, #4122
	mov	x27, #4123
	mov	x28, #4124
	blr	x1
	ldr	x30, [sp, #96]
	stp	x0, x1, [x30, #0]
	stp	x2, x3, [x30, #16]
	stp	x4, x5, [x30, #32]
	stp	x6, x7, [x30, #48]
	stp	x8, x9, [x30, #64]
	stp	x10, x11, [x30, #80]
	stp	x12, x13, [x30, #96]
	stp	x14, x15, [x30, #112]
	stp	x16, x17, [x30, #128]
	stp	x18, x19, [x30, #144]
	stp	x20, x21, [x30, #160]
	stp	x22, x23, [x30, #176]
	stp	x24, x25, [x30, #192]
	stp	x26, x27, [x30, #208]
	str	x28, [x30, #224]
	stp	q0, q1, [x30, #240]
	stp	q2, q3, [x30, #272]
	stp	q4, q5, [x30, #304]
	stp	q6, q7, [x30, #336]
	stp	q8, q9, [x30, #368]
	stp	q10, q11, [x30, #400]
	stp	q12, q13, [x30, #432]
	stp	q14, q15, [x30, #464]
	stp	q16, q17, [x30, #496]
	stp	q18, q19, [x30, #528]
	stp	q20, q21, [x30, #560]
	stp	q22, q23, [x30, #592]
	stp	q24, q25, [x30, #624]
	stp	q26, q27, [x30, #656]
	stp	q28, q29, [x30, #688]
	stp	q30, q31, [x30, #720]
	ldp	x19, x20, [sp, #16]
	ldp	x21, x22, [sp, #32]
	ldp	x23, x24, [sp, #48]
	ldp	x25, x26, [sp, #64]
	ldp	x27, x28, [sp, #80]
	ldp	d8, d9, [sp, #112]
	ldp	d10, d11, [sp, #128]
	ldp	d12, d13, [sp, #144]
	ldp	d14, d15, [sp, #160]
	ldp	x29, x30, [sp]
	add	sp, sp, #176
	ret
	.size	tls_call_checked, . - tls_call_checked

// The descriptor trampoline a module's procedure linkage table holds: it pushes x2 and x3,
// loads the lazy resolver from the DT_TLSDESC_GOT word and leaves the GOT address in x3.
	.globl	tls_test_trampoline
	.type	tls_test_trampoline, %function
tls_test_trampoline:
	stp	x2, x3, [sp, #-16]!
	adrp	x2, tls_test_lazy_slot
	ldr	x2, [x2, :lo12:tls_test_lazy_slot]
	adrp	x3, tls_test_got
	add	x3, x3, :lo12:tls_test_got
	br	x2
	.size	tls_test_trampoline, . - tls_test_trampoline

	.section .note.GNU-stack, "", %progbits
