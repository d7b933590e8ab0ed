/* Base64 (standard alphabet, "=" fill). Both allocate their result with malloc. */
#pragma once
#include <vq/sys/compiler.h>

VQ_BEGIN_DECLS
/* The NUL-terminated encoding of in[0..len), also stored in *out; null (and *out null)
   when no memory is left. */
char *base64_encode(char const *in, unsigned len, char **out);
/* Decodes in[0..len), skipping every character outside the alphabet ("=" included), into
   a NUL-terminated buffer stored in *out (null when no memory is left). */
void base64_decode(char const *in, unsigned len, char **out);
VQ_END_DECLS
