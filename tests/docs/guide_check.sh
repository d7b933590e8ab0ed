#!/usr/bin/env bash
# Runs the examples of a Markdown guide and checks what they print, so that the guide stays
# true. In the guide:
#   ```c file=NAME  (or cpp, text, cmake)  a file the examples use: written to NAME
#   ```console                             commands and what they print:
#       $ COMMAND        run with bash in the work directory, standard error joined to
#                        standard output
#       lines            the exact output expected of the command before them
#       [status N]       the command must end with status N (0 without this line)
#       ...              any number of lines (none or more) of output go here; within
#                        a line, "..." stands for any text
# Other blocks are shown, not run.
#   guide_check.sh GUIDE BUILD_DIR
set -euo pipefail
guide=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ln -s "$build" build

failures=0
commands=0

# Compares the output file $1 with the expected lines file $2, where a line "..." matches
# any run of lines.
matches() {
  awk -v want="$2" '
    BEGIN { n = 0; while ((getline l < want) > 0) w[++n] = l }
    { got[++m] = $0 }
    # A line with "..." in it is a pattern: the rest must match literally.
    function same(want, got,   parts, n, k, pos, at) {
      if (index(want, "...") == 0) return want == got
      n = split(want, parts, /\.\.\./)
      if (substr(got, 1, length(parts[1])) != parts[1]) return 0
      pos = length(parts[1]) + 1
      for (k = 2; k < n; ++k) {
        at = index(substr(got, pos), parts[k])
        if (at == 0) return 0
        pos += at - 1 + length(parts[k])
      }
      return length(got) - pos + 1 >= length(parts[n]) &&
             substr(got, length(got) - length(parts[n]) + 1) == parts[n]
    }
    function match_from(i, j) {
      while (i <= n) {
        if (w[i] == "...") {
          for (k = j; k <= m + 1; ++k)
            if (match_from(i + 1, k)) return 1
          return 0
        }
        if (j > m || !same(w[i], got[j])) return 0
        ++i; ++j
      }
      return j == m + 1
    }
    END { exit match_from(1, 1) ? 0 : 1 }
  ' "$1"
}

run_command() {
  local cmd=$1 expected=$2 want_status=$3 status=0
  commands=$((commands + 1))
  bash -c "$cmd" > out.txt 2>&1 || status=$?
  if [ "$status" != "$want_status" ] || ! matches out.txt "$expected"; then
    failures=$((failures + 1))
    printf 'FAIL: %s (status %s, expected %s)\n--- got:\n' "$cmd" "$status" "$want_status"
    cat out.txt
    printf -- '--- expected:\n'
    cat "$expected"
  else
    echo "ok: $cmd"
  fi
}

mode=none file="" cmd="" status=0
: > expected.txt
flush() {
  if [ -n "$cmd" ]; then
    run_command "$cmd" expected.txt "$status"
  fi
  cmd="" status=0
  : > expected.txt
}

while IFS= read -r line || [ -n "$line" ]; do
  case $mode in
  none)
    if [[ $line =~ ^\`\`\`[a-z+]*\ file=([^ ]+)$ ]]; then
      mode=file file=${BASH_REMATCH[1]}
      mkdir -p "$(dirname "$file")"
      : > "$file"
    elif [[ $line == '```console' ]]; then
      mode=console
    elif [[ $line == '```'* ]]; then
      mode=shown
    fi
    ;;
  file)
    if [[ $line == '```' ]]; then mode=none; else printf '%s\n' "$line" >> "$file"; fi
    ;;
  shown)
    [[ $line == '```' ]] && mode=none
    ;;
  console)
    if [[ $line == '```' ]]; then
      flush
      mode=none
    elif [[ $line == '$ '* ]]; then
      flush
      cmd=${line#'$ '}
    elif [[ $line =~ ^\[status\ ([0-9]+)\]$ ]]; then
      status=${BASH_REMATCH[1]}
    else
      printf '%s\n' "$line" >> expected.txt
    fi
    ;;
  esac
done < "$guide"

if [ "$commands" = 0 ]; then
  echo "FAIL: no commands found in $guide"
  exit 1
fi
echo "$commands commands, $failures failed"
[ "$failures" = 0 ]
