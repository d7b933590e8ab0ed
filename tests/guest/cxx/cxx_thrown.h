// The exception the dlopened library throws and the program catches.
#pragma once
#include <exception>

struct Thrown : std::exception {
  explicit Thrown(int v) : value(v) {}
  char const* what() const noexcept override { return "thrown from the dlopened library"; }
  int value;
};
