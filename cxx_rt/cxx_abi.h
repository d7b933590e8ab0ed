// The few declarations of the C++ ABI the terminate handlers use, matching GCC's libsupc++
// (whose own headers need a full C++ library beneath them).
#pragma once
#include <stddef.h>

namespace std {

class type_info {
public:
  virtual ~type_info();
  char const *name() const noexcept { return __name[0] == '*' ? __name + 1 : __name; }

protected:
  char const *__name;
};

class exception {
public:
  exception() noexcept {}
  virtual ~exception() noexcept;
  virtual char const *what() const noexcept;
};

}  // namespace std

namespace __cxxabiv1 {
extern "C" std::type_info *__cxa_current_exception_type() noexcept;
extern "C" char *__cxa_demangle(char const *mangled, char *buf, size_t *len, int *status);
}  // namespace __cxxabiv1
