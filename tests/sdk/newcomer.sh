#!/usr/bin/env bash
# The SDK as a newcomer uses it: the README's commands, exactly as written, from a directory
# that holds hello.c and the build tree as build/; the same for a C++ program and for the
# example CMake project; then the SDK moved elsewhere as a whole.
#   newcomer.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ln -s "$build" build
cp "$src/tests/sdk/hello.c" "$src/tests/sdk/hello.cpp" .

expect() {
  local want=$1
  shift
  local got
  got=$("$@") || { echo "FAIL (status $?): $*"; exit 1; }
  if [ "$got" != "$want" ]; then
    printf 'FAIL: %s\n--- got:\n%s\n--- want:\n%s\n' "$*" "$got" "$want"
    exit 1
  fi
  echo "ok: $*"
}

# The README's commands.
build/sdk/bin/vq-cc hello.c -o hello
expect "hello, world: sqrt(2) = 1.414" build/sdk/bin/vqrun ./hello

build/sdk/bin/vq-c++ hello.cpp -o hello_cxx
expect "static object constructed
sorted 1 3 5 7 9
area 16
caught: too big
static object destroyed" build/sdk/bin/vqrun ./hello_cxx

# GCC's C++ library: a program reading a file of the directory served as rom and the
# console's input.
cp "$src/tests/sdk/cxx_stdlib.cpp" .
echo "a line of text" > cxx_stdlib.txt
build/sdk/bin/vq-c++ -O2 cxx_stdlib.cpp -o cxx_stdlib
expect "sorted apple fig pear, size 1003
map apple=5, unordered fig
function 42, sum 15, uses 1
math 1.41421 1.41421 3
caught out_of_range
stringstream ff 1.500000
ifstream a line of text
ofstream on a read-only tree refused
threads 6000 42
cin 7 seven" sh -c 'echo "7 seven" | build/sdk/bin/vqrun --rom . ./cxx_stdlib'

# What toolchains pass for math, threads and dynamic loading; separate compile and link.
libs="-lm -lpthread"
[ -f build/sdk/lib/libdl.a ] && libs="$libs -ldl"
build/sdk/bin/vq-cc -O2 -Wall -c hello.c -o hello.o
build/sdk/bin/vq-cc hello.o -o hello_libs $libs
expect "hello, SDK: sqrt(2) = 1.414" build/sdk/bin/vqrun ./hello_libs SDK

# Static programs cannot run here: the driver says so.
if build/sdk/bin/vq-cc -static hello.c -o hello_static 2> static.err; then
  echo "FAIL: -static linked"; exit 1
fi
grep -q "linked dynamically" static.err && echo "ok: -static refused"

# A program built for Linux with the plain cross compiler is recognised and refused with a
# reason (status 207: cannot start), static or dynamic.
aarch64-linux-gnu-gcc hello.c -o linux_dynamic -lm
aarch64-linux-gnu-gcc -static hello.c -o linux_static -lm
for p in linux_dynamic linux_static; do
  status=0
  build/sdk/bin/vqrun ./$p > $p.out 2> $p.err || status=$?
  if [ $status != 207 ] || ! grep -q "a Linux program" $p.err; then
    echo "FAIL: $p: status $status"; cat $p.err; exit 1
  fi
  echo "ok: $p refused: $(cat $p.err)"
done

# A shared library of one's own, loaded with dlopen: its atexit handler runs when it is
# unloaded, not at exit after it is gone.
cat > bye.c <<'EOF_C'
#include <stdio.h>
#include <stdlib.h>
static void bye(void) { printf("library atexit handler\n"); }
int bye_register(void) { return atexit(bye); }
EOF_C
cat > load_bye.c <<'EOF_C'
#include <dlfcn.h>
#include <stdio.h>
int main(void) {
  void *h = dlopen("rom/libbye.so", RTLD_NOW);
  if (!h) {
    printf("dlopen: %s\n", dlerror());
    return 1;
  }
  int (*reg)(void) = (int (*)(void))dlsym(h, "bye_register");
  printf("registered %d\n", reg ? reg() : -1);
  dlclose(h);
  printf("closed\n");
  return 0;
}
EOF_C
build/sdk/bin/vq-cc -shared -fPIC -O2 bye.c -o libbye.so
build/sdk/bin/vq-cc -O2 load_bye.c -o load_bye
expect "registered 0
library atexit handler
closed" build/sdk/bin/vqrun --rom . ./load_bye

# The example project, with the toolchain file, tested through its own ctest.
cmake -S "$src/examples/sdk-hello" -B hello-build \
  -DCMAKE_TOOLCHAIN_FILE=$PWD/build/sdk/share/cmake/vq-aarch64.cmake > cmake.log
cmake --build hello-build > build.log
expect "greetings, world, from libgreet.so
35 characters, cbrt(27) = 3.0" build/sdk/bin/vqrun --rom hello-build ./hello-build/hello
(cd hello-build && ctest --output-on-failure > ctest.log) || { cat hello-build/ctest.log; exit 1; }
echo "ok: the example's own ctest"

# pkg-config finds the SDK's flags wherever the tree lies.
if command -v pkg-config > /dev/null; then
  PKG_CONFIG_PATH=$PWD/build/sdk/lib/pkgconfig pkg-config --cflags vq | grep -q -- "-isystem" &&
    echo "ok: pkg-config"
fi

# Relocated: the tree works from anywhere.
cp -a "$build/sdk" moved-sdk
moved-sdk/bin/vq-cc hello.c -o hello_moved
expect "hello, moved: sqrt(2) = 1.414" moved-sdk/bin/vqrun ./hello_moved moved
