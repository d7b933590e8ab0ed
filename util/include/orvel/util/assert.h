/* The runtime's assertion stop. */
#pragma once
#include <vq/sys/compiler.h>

VQ_BEGIN_DECLS
/* Writes `message` (at most 488 bytes) to the kernel console log (slot 5) and then raises
   an exception in the calling thread, again and again: it never returns. */
void vq_assert_abort(char const *message) __attribute__((noreturn));
VQ_END_DECLS

/* The line of a failed assertion: "<position>: Assertion \"<cond>\" failed.\n". */
#define ORVEL_ASSERTION_TEXT(position, cond) position ": Assertion \"" cond "\" failed.\n"
