// The few type traits the runtime's templates need; guest code has no standard library.
#pragma once

namespace cxx {

template <class A, class B> inline constexpr bool is_same = false;
template <class A> inline constexpr bool is_same<A, A> = true;

template <class T> inline constexpr bool is_const = false;
template <class T> inline constexpr bool is_const<T const> = true;

template <class T> inline constexpr bool is_pointer = false;
template <class T> inline constexpr bool is_pointer<T*> = true;
template <class T> inline constexpr bool is_pointer<T* const> = true;

template <class T> inline constexpr bool is_reference = false;
template <class T> inline constexpr bool is_reference<T&> = true;
template <class T> inline constexpr bool is_reference<T&&> = true;

template <class T> struct Remove_ref_t { using type = T; };
template <class T> struct Remove_ref_t<T&> { using type = T; };
template <class T> struct Remove_ref_t<T&&> { using type = T; };
template <class T> using Remove_ref = typename Remove_ref_t<T>::type;

template <class T> struct Remove_const_t { using type = T; };
template <class T> struct Remove_const_t<T const> { using type = T; };
template <class T> using Remove_const = typename Remove_const_t<T>::type;

template <bool C, class A, class B> struct Conditional_t { using type = A; };
template <class A, class B> struct Conditional_t<false, A, B> { using type = B; };
template <bool C, class A, class B> using Conditional = typename Conditional_t<C, A, B>::type;

// For static_assert in templates that must not be instantiated.
template <class...> inline constexpr bool always_false = false;

// Compiler built-ins, usable on incomplete types only where the compiler allows it.
template <class T> inline constexpr bool is_trivially_copyable = __is_trivially_copyable(T);
template <class B, class D> inline constexpr bool is_base_of = __is_base_of(B, D);

}  // namespace cxx
