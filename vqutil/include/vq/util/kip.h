/* Queries of the kernel info page's feature strings. */
#pragma once
#include <vq/sys/kip.h>

VQ_BEGIN_DECLS
/* 1 when one of the feature strings (after the version banner) equals `name`. */
int vqutil_kip_kernel_has_feature(void const *kip, char const *name);
/* The number after the first "abiver:" feature (strtoul, base 0), or 0 without one. */
unsigned long vqutil_kip_kernel_abi_version(void const *kip);
VQ_END_DECLS
