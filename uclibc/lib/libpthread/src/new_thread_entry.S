/* First instruction of every kernel thread the library starts. The creator left three words
   at the stack pointer: the entry, 0, the descriptor (the descriptor lies highest, just
   below the initial stack top). Reset the stack to that top, clear the link register and
   call entry(descriptor). */
	.text
	.global __pthread_new_thread_entry
	.hidden __pthread_new_thread_entry
	.type __pthread_new_thread_entry, %function
__pthread_new_thread_entry:
	ldr	x16, [sp]
	ldr	x0, [sp, #16]
	add	x9, sp, #24
	and	x9, x9, #~15
	mov	sp, x9
	mov	x29, #0
	mov	x30, #0
	br	x16
	.size __pthread_new_thread_entry, . - __pthread_new_thread_entry

/* First instruction of a thread diverted by asynchronous cancellation: the stack pointer is
   the interrupted one. Save every register the C handler may change, ask it where to go on
   (it does not return when the thread ends), restore and resume there. */
	.global __pthread_async_cancel_entry
	.hidden __pthread_async_cancel_entry
	.type __pthread_async_cancel_entry, %function
__pthread_async_cancel_entry:
	sub	sp, sp, #768
	stp	x0, x1, [sp, #0]
	stp	x2, x3, [sp, #16]
	stp	x4, x5, [sp, #32]
	stp	x6, x7, [sp, #48]
	stp	x8, x9, [sp, #64]
	stp	x10, x11, [sp, #80]
	stp	x12, x13, [sp, #96]
	stp	x14, x15, [sp, #112]
	stp	x16, x17, [sp, #128]
	stp	x18, x29, [sp, #144]
	mrs	x9, nzcv
	stp	x30, x9, [sp, #160]
	mrs	x9, fpsr
	mrs	x10, fpcr
	stp	x9, x10, [sp, #176]
	stp	q0, q1, [sp, #256]
	stp	q2, q3, [sp, #288]
	stp	q4, q5, [sp, #320]
	stp	q6, q7, [sp, #352]
	stp	q16, q17, [sp, #384]
	stp	q18, q19, [sp, #416]
	stp	q20, q21, [sp, #448]
	stp	q22, q23, [sp, #480]
	stp	q24, q25, [sp, #512]
	stp	q26, q27, [sp, #544]
	stp	q28, q29, [sp, #576]
	stp	q30, q31, [sp, #608]
	mov	x29, #0
	bl	__pthread_async_cancel
	mov	x17, x0
	ldp	q0, q1, [sp, #256]
	ldp	q2, q3, [sp, #288]
	ldp	q4, q5, [sp, #320]
	ldp	q6, q7, [sp, #352]
	ldp	q16, q17, [sp, #384]
	ldp	q18, q19, [sp, #416]
	ldp	q20, q21, [sp, #448]
	ldp	q22, q23, [sp, #480]
	ldp	q24, q25, [sp, #512]
	ldp	q26, q27, [sp, #544]
	ldp	q28, q29, [sp, #576]
	ldp	q30, q31, [sp, #608]
	ldp	x9, x10, [sp, #176]
	msr	fpsr, x9
	msr	fpcr, x10
	ldp	x30, x9, [sp, #160]
	msr	nzcv, x9
	ldp	x0, x1, [sp, #0]
	ldp	x2, x3, [sp, #16]
	ldp	x4, x5, [sp, #32]
	ldp	x6, x7, [sp, #48]
	ldp	x8, x9, [sp, #64]
	ldp	x10, x11, [sp, #80]
	ldp	x12, x13, [sp, #96]
	ldp	x14, x15, [sp, #112]
	ldr	x16, [sp, #128]
	ldp	x18, x29, [sp, #144]
	add	sp, sp, #768
	br	x17
	.size __pthread_async_cancel_entry, . - __pthread_async_cancel_entry
	.section .note.GNU-stack,"",%progbits
