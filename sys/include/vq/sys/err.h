/* Texts of the runtime's error codes. */
#pragma once
#include <vq/sys/compiler.h>

VQ_BEGIN_DECLS
/* Constant text for `code`; null for a code of a known range without a text;
   "bad, unknown runtime error" outside the ranges. */
char const *vqsys_errtostr(long code);
VQ_END_DECLS
