// A C++ program built with the SDK's vq-c++: exceptions, virtual calls, a static object with
// a constructor and destructor, new and delete, the header-only parts of the C++ library.
#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <memory>

namespace {

struct Shape {
  virtual ~Shape() = default;
  virtual int area() const = 0;
};

struct Square : Shape {
  explicit Square(int s) : side(s) {}
  int area() const override { return side * side; }
  int side;
};

struct Too_big : std::exception {
  char const* what() const noexcept override { return "too big"; }
};

struct Banner {
  Banner() { std::puts("static object constructed"); }
  ~Banner() { std::puts("static object destroyed"); }
} banner;

int checked_area(Shape const& s) {
  if (s.area() > 100) throw Too_big();
  return s.area();
}

}  // namespace

int main() {
  std::array<int, 5> v{5, 3, 9, 1, 7};
  std::sort(v.begin(), v.end());
  std::printf("sorted %d %d %d %d %d\n", v[0], v[1], v[2], v[3], v[4]);
  auto small = std::make_unique<Square>(4);
  std::printf("area %d\n", checked_area(*small));
  try {
    Square big(11);
    checked_area(big);
  } catch (std::exception const& e) {
    std::printf("caught: %s\n", e.what());
  }
  return 0;
}
