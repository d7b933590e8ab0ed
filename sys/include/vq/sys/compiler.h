/* Helpers shared by the ABI headers: fixed-layout checks that work in C and C++. */
#pragma once

#ifdef __cplusplus
#define VQ_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define VQ_EXTERN_C extern "C"
#define VQ_BEGIN_DECLS extern "C" {
#define VQ_END_DECLS }
#else
#define VQ_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define VQ_EXTERN_C
#define VQ_BEGIN_DECLS
#define VQ_END_DECLS
#endif

#define VQ_OFFSET_IS(type, field, off) \
  VQ_STATIC_ASSERT(__builtin_offsetof(type, field) == (off), #type "." #field " must be at " #off)
#define VQ_SIZE_IS(type, size) VQ_STATIC_ASSERT(sizeof(type) == (size), "sizeof(" #type ") must be " #size)
