// Code with an absolute address in its text: the word below needs a relocation in a
// read-only segment, so the library carries DT_TEXTREL.
	.text
	.globl	rl_textrel_value
	.type	rl_textrel_value, %function
rl_textrel_value:
	ldr	x0, 1f
	ldr	w0, [x0]
	ret
	.p2align 3
1:	.xword	rl_textrel_data
	.size	rl_textrel_value, . - rl_textrel_value

	.data
	.globl	rl_textrel_data
	.type	rl_textrel_data, %object
	.p2align 2
rl_textrel_data:
	.word	1234
	.size	rl_textrel_data, 4

	.section .note.GNU-stack, "", %progbits
