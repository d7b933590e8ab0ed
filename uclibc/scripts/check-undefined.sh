#!/usr/bin/env bash
# Lists what the portable uClibc-ng objects leave undefined when linked together.
#
#   check-undefined.sh CROSS OUT ARCHIVE...
#
# A partial link (ld -r) of every member of the archives, then nm -u: these symbols are what
# the backends, the thread library, the loader and libgcc must supply. OUT gets one symbol
# per line, followed by a tab and the objects that refer to it. The hidden __GI_ names are
# internal calls of the C library: whoever defines such a function inside libc.so must define
# its __GI_ alias too, or libc.so would import the __GI_ symbol.
set -euo pipefail
cross=$1 out=$2; shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"${cross}ld" -r -o "$tmp/trial.o" --whole-archive "$@" --no-whole-archive
"${cross}nm" -u "$tmp/trial.o" | awk '{print $NF}' | sort -u > "$tmp/undefined"

# Who refers to what: "archive[member]: symbol" for every undefined reference of a member.
"${cross}nm" -A -u "$@" 2>/dev/null |
  awk '{ n = split($1, p, ":"); print $NF, p[n-1] }' | sed 's/\.obj$/.o/' |
  sort -u > "$tmp/users"

{
  echo "# Undefined after a partial link of: $(for a in "$@"; do basename "$a"; done | tr '\n' ' ')"
  echo "# $(wc -l < "$tmp/undefined") symbols; __GI_ names need a hidden alias where they are defined."
  while read -r sym; do
    users=$(awk -v s="$sym" '$1 == s { print $2 }' "$tmp/users" | sed 's/\.[co]\.o$//' | sort -u | tr '\n' ' ')
    printf '%s\t%s\n' "$sym" "${users% }"
  done < "$tmp/undefined"
} > "$out.tmp"
mv "$out.tmp" "$out"
echo "uclibc: $(wc -l < "$tmp/undefined") undefined symbols ($(grep -c '^__GI_' "$tmp/undefined" || true) of them __GI_), see $out"
