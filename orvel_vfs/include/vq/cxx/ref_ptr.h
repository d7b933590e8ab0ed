// Intrusive counted pointer for the runtime's shared objects (files, mount nodes, factories).
//
// The count lives inside the object as a plain 32-bit signed integer; the pointer only asks
// the object to add or remove one. Counts are not atomic: nothing in the runtime shares an
// object between threads while its count changes.
#pragma once

namespace cxx {

// Count policy of Ref_ptr<T>: T provides add_ref() and remove_ref(), which returns the count
// left. At 0 the object is deleted; for a polymorphic T this is its deleting destructor.
template <class T>
struct Default_ref_counter
{
  static void take_ref(T *o) noexcept { o->add_ref(); }
  static void release_ref(T *o) noexcept
  {
    if (o->remove_ref() == 0)
      delete o;
  }
};

template <class T, class C = Default_ref_counter<T>>
class Ref_ptr;

namespace ref_ptr_detail {
template <class From, class To>
concept Ptr_convertible = requires(From *f, void (*sink)(To *)) { sink(f); };
}

template <class T, class C>
class Ref_ptr
{
  template <class U, class D>
  friend class Ref_ptr;

  struct Adopt_tag {};
  Ref_ptr(T *p, Adopt_tag) noexcept : _p(p) {}

public:
  constexpr Ref_ptr() noexcept = default;
  constexpr Ref_ptr(decltype(nullptr)) noexcept {}

  // Takes a reference of its own: a new object (count 0) ends up with count 1.
  explicit Ref_ptr(T *p) noexcept : _p(p) { if (_p) C::take_ref(_p); }

  // Takes over a reference the caller already counted (e.g. an object set up with count 1).
  static Ref_ptr adopt(T *p) noexcept { return Ref_ptr(p, Adopt_tag{}); }

  Ref_ptr(Ref_ptr const &o) noexcept : Ref_ptr(o._p) {}
  Ref_ptr(Ref_ptr &&o) noexcept : _p(o._p) { o._p = nullptr; }

  template <class U, class D>
    requires ref_ptr_detail::Ptr_convertible<U, T>
  Ref_ptr(Ref_ptr<U, D> const &o) noexcept : Ref_ptr(static_cast<T *>(o._p)) {}

  template <class U, class D>
    requires ref_ptr_detail::Ptr_convertible<U, T>
  Ref_ptr(Ref_ptr<U, D> &&o) noexcept : _p(o._p) { o._p = nullptr; }

  ~Ref_ptr() { if (_p) C::release_ref(_p); }

  Ref_ptr &operator=(Ref_ptr const &o) noexcept { reset(o._p); return *this; }

  template <class U, class D>
    requires ref_ptr_detail::Ptr_convertible<U, T>
  Ref_ptr &operator=(Ref_ptr<U, D> const &o) noexcept { reset(static_cast<T *>(o._p)); return *this; }

  // Self-move is safe: the reference is taken out before the old target is dropped.
  Ref_ptr &operator=(Ref_ptr &&o) noexcept { replace(o.release()); return *this; }

  template <class U, class D>
    requires ref_ptr_detail::Ptr_convertible<U, T>
  Ref_ptr &operator=(Ref_ptr<U, D> &&o) noexcept { replace(o.release()); return *this; }

  Ref_ptr &operator=(decltype(nullptr)) noexcept { replace(nullptr); return *this; }

  // Points at p (taking a reference) and drops the old target. The new reference is taken
  // first, so the old target may hold the last reference to the new one.
  void reset(T *p = nullptr) noexcept
  {
    if (p == _p)
      return;
    if (p)
      C::take_ref(p);
    replace(p);
  }

  // Gives up the pointer without dropping its reference; the caller now owns that count.
  T *release() noexcept
  {
    T *p = _p;
    _p = nullptr;
    return p;
  }

  T *get() const noexcept { return _p; }
  T *operator->() const noexcept { return _p; }
  T &operator*() const noexcept { return *_p; }
  explicit operator bool() const noexcept { return _p != nullptr; }

  template <class U, class D>
  bool operator==(Ref_ptr<U, D> const &o) const noexcept { return _p == o.get(); }
  bool operator==(decltype(nullptr)) const noexcept { return _p == nullptr; }

private:
  // Installs p, whose reference is already counted, then drops the old target. The field is
  // updated before the release because destroying the old target may reach this pointer.
  void replace(T *p) noexcept
  {
    T *old = _p;
    _p = p;
    if (old)
      C::release_ref(old);
  }

  T *_p = nullptr;
};

}  // namespace cxx
