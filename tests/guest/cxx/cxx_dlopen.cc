// C++ exceptions across a library loaded with dlopen: thrown in its frames, caught in the
// program by its own class and by a built-in type; after dlclose the unwinder's module walk
// no longer sees the library.
#include <dlfcn.h>
#include <link.h>
#include <cstdio>
#include <cstring>

#include "cxx_thrown.h"

namespace {

int count_thrower(dl_phdr_info* info, size_t, void* data) {
  if (info->dlpi_name && std::strstr(info->dlpi_name, "libcxx_thrower.so"))
    ++*static_cast<int*>(data);
  return 0;
}

int modules_named_thrower() {
  int n = 0;
  dl_iterate_phdr(count_thrower, &n);
  return n;
}

}  // namespace

int main() {
  void* h = dlopen("libcxx_thrower.so", RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::printf("dlopen: %s\n", dlerror());
    return 1;
  }
  auto thrower = reinterpret_cast<void (*)(int)>(dlsym(h, "thrower_throw"));
  std::printf("loaded %d\n", modules_named_thrower());
  try {
    thrower(42);
  } catch (Thrown const& e) {
    std::printf("caught %s %d\n", e.what(), e.value);
  }
  try {
    thrower(-3);
  } catch (int v) {
    std::printf("caught int %d\n", v);
  }
  auto with_static = reinterpret_cast<int (*)()>(dlsym(h, "thrower_static"));
  std::printf("static %d\n", with_static ? with_static() : -1);
  std::printf("dlclose %d\n", dlclose(h));
  std::printf("loaded %d\n", modules_named_thrower());
  return 0;
}
