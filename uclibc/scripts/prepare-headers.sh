#!/usr/bin/env bash
# Configures the unpacked uClibc-ng and generates and installs its headers.
#
#   prepare-headers.sh SRC OBJ SYSROOT KERNEL_HEADERS CONFIG OVERRIDE CROSS STAMP
#
# SRC      the unpacked uClibc-ng tree (only read)
# OBJ      its object directory (recreated): .config, generated headers, locale tables
# SYSROOT  where install_headers puts <SYSROOT>/usr/include (recreated)
# KERNEL_HEADERS  directory to create with links to only linux/, asm/ and asm-generic/ of the
#          cross compiler's include directory (which also holds glibc's headers)
# CONFIG   the committed configuration fragment
# OVERRIDE our own thread headers, which replace the eight that the NPTL choice links in,
#          and the headers we add (fenv.h, dlfcn.h, libintl.h)
# CROSS    cross-tool prefix, e.g. aarch64-linux-gnu-
# STAMP    touched on success
set -euo pipefail

src=$1 obj=$2 sysroot=$3 kh=$4 config=$5 override=$6 cross=$7 stamp=$8
quiet() { "$@" > "$obj.log" 2>&1 || { cat "$obj.log" >&2; echo "prepare-headers: failed: $*" >&2; exit 1; }; }

# The thread headers of our own thread library, in place of NPTL's.
thread_headers="pthread.h semaphore.h bits/pthreadtypes.h bits/semaphore.h bits/posix_opt.h
  bits/local_lim.h bits/libc-lock.h bits/stdio-lock.h"
# Our floating-point environment (the upstream library has none for AArch64), our
# <dlfcn.h> (the upstream one hides dlinfo) and <libintl.h> (built without message catalogs,
# the upstream library installs none).
added_headers="fenv.h dlfcn.h libintl.h"

# Kernel headers: only the three directories, so glibc's headers can never be found.
rm -rf "$kh"
mkdir -p "$kh"
kinc=$(echo '#include <linux/errno.h>' | "${cross}gcc" -E -M - | tr ' \\' '\n\n' |
       grep '/linux/errno\.h$' | head -n 1)
kinc=${kinc%/linux/errno.h}
[ -d "$kinc/asm" ] || { echo "prepare-headers: no kernel headers found for ${cross}gcc" >&2; exit 1; }
for d in linux asm asm-generic; do ln -s "$kinc/$d" "$kh/$d"; done

# The locale tables are generated with the host's locales: pin them to C and C.UTF-8 (which
# every Debian system has) so that the tables do not depend on the host's locale packages.
locales="$obj-host-locales"
rm -rf "$locales"
mkdir -p "$locales"
[ -d /usr/lib/locale/C.utf8 ] && ln -s /usr/lib/locale/C.utf8 "$locales/C.utf8"
export LOCPATH=$locales LC_ALL=C

# Its makefiles must not see the flags or variables of a make that runs this build.
unset MAKEFLAGS MFLAGS MAKELEVEL MAKEOVERRIDES
mk() { make -C "$src" ARCH=aarch64 O="$obj" CROSS_COMPILE="$cross" KERNEL_HEADERS="$kh" "$@"; }

# Configuration: the fragment, completed; every setting of the fragment must survive.
rm -rf "$obj"
mkdir -p "$obj"
cp "$config" "$obj/.config"
quiet mk olddefconfig
while IFS= read -r line; do
  case "$line" in
    ""|"#"*" is not set")
      if [[ "$line" == "# "*" is not set" ]]; then
        opt=${line#\# }; opt=${opt%% *}
        if grep -q "^$opt=" "$obj/.config"; then
          echo "prepare-headers: $opt was turned on by olddefconfig" >&2; exit 1
        fi
      fi ;;
    "#"*) ;;
    *) grep -qxF -- "$line" "$obj/.config" || {
         echo "prepare-headers: olddefconfig dropped '$line'" >&2; exit 1; } ;;
  esac
done < "$config"

quiet mk headers

# A LinuxThreads-style thread library of our own: keep threads and TLS, drop native threads
# and stdio futexes, and say LinuxThreads (without it cancel.h wants an NPTL-only header).
cfg="$obj/include/bits/uClibc_config.h"
sed -i -e 's/^#define __UCLIBC_HAS_THREADS_NATIVE__ 1$/#undef __UCLIBC_HAS_THREADS_NATIVE__/' \
       -e 's/^#define __UCLIBC_HAS_STDIO_FUTEXES__ 1$/#undef __UCLIBC_HAS_STDIO_FUTEXES__/' \
       -e 's/^#undef __UCLIBC_HAS_LINUXTHREADS__$/#define __UCLIBC_HAS_LINUXTHREADS__ 1/' "$cfg"
grep -qx '#define __UCLIBC_HAS_LINUXTHREADS__ 1' "$cfg" ||
  sed -i 's/^#define __UCLIBC_HAS_THREADS__ 1$/&\n#define __UCLIBC_HAS_LINUXTHREADS__ 1/' "$cfg"
for want in '#undef __UCLIBC_HAS_THREADS_NATIVE__' '#undef __UCLIBC_HAS_STDIO_FUTEXES__' \
            '#define __UCLIBC_HAS_LINUXTHREADS__ 1' '#define __UCLIBC_HAS_THREADS__ 1' \
            '#define __UCLIBC_HAS_TLS__ 1'; do
  grep -qxF "$want" "$cfg" || { echo "prepare-headers: $cfg lacks '$want'" >&2; exit 1; }
done
# As its makefile derives it: the config header without its first three lines.
mkdir -p "$obj/include/generated"
sed -e '1,3d' "$cfg" > "$obj/include/generated/unifdef_config.h"

# Our thread headers replace the links into the NPTL sources (as regular, newer files, so
# the makefile's link rules consider them up to date).
for h in $thread_headers; do
  rm -f "$obj/include/$h"
  cp "$override/$h" "$obj/include/$h"
done
if find "$obj/include" -type l -lname '*libpthread/*' -o -type l -lname '*ldso/*' | grep -q .; then
  echo "prepare-headers: links into the thread libraries or the loader remain:" >&2
  find "$obj/include" -type l \( -lname '*libpthread/*' -o -lname '*ldso/*' \) >&2
  exit 1
fi

rm -rf "$sysroot"
quiet mk install_headers PREFIX="$sysroot" DEVEL_PREFIX=/usr/
# Installed headers pass through unifdef, so compare their first lines (our own comment);
# the two internal lock headers are not installed.
for h in $thread_headers; do
  case "$h" in bits/libc-lock.h|bits/stdio-lock.h) ;; *)
    [ -f "$sysroot/usr/include/$h" ] || { echo "prepare-headers: $h was not installed" >&2; exit 1; } ;;
  esac
  [ -f "$sysroot/usr/include/$h" ] || continue
  [ "$(head -n 1 "$sysroot/usr/include/$h")" = "$(head -n 1 "$override/$h")" ] || {
    echo "prepare-headers: installed $h is not ours" >&2; exit 1; }
done
[ -f "$sysroot/usr/include/pthread.h" ] || { echo "prepare-headers: no pthread.h installed" >&2; exit 1; }
# Headers the upstream library has none of for AArch64 and the system supplies.
for h in $added_headers; do
  cp "$override/$h" "$sysroot/usr/include/$h"
done
[ -f "$obj/extra/locale/locale_data.c" ] || { echo "prepare-headers: no locale data" >&2; exit 1; }

touch "$stamp"
