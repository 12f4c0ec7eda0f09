#!/usr/bin/env bash
# Formats every tracked C/C++ file in place with .clang-format. With --check it changes nothing
# and fails, naming the files, when any file differs from the style.
#   scripts/format.sh [--check] [source root]
set -euo pipefail

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
root="${1:-$(dirname "$0")/..}"
cd "$root"

clang_format="${CLANG_FORMAT:-clang-format}"
if ! command -v "$clang_format" >/dev/null; then
  echo "$clang_format not found; scripts/deps.sh installs it" >&2
  exit 2
fi
# The style was tuned on Debian 12's clang-format 14; other versions break some lines otherwise.
version="$("$clang_format" --version)"
[[ "$version" =~ version\ 14\. ]] || echo "note: the style expects clang-format 14; this is: $version" >&2

# A broken .clang-format would otherwise show as every file being off.
"$clang_format" --style=file --assume-filename=src/main.cpp --dump-config >/dev/null

files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  while IFS= read -r -d '' f; do
    [ -f "$f" ] && files+=("$f")
  done < <(git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.c')
else
  while IFS= read -r -d '' f; do files+=("$f"); done \
    < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) -print0)
fi
if ((${#files[@]} == 0)); then
  echo "no C/C++ files found under $PWD" >&2
  exit 2
fi

if ((check == 0)); then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P 4 "$clang_format" -i --style=file
  exit 0
fi

# One file per run so each file that is off is named exactly once.
off="$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P 4 sh -c \
  '"$0" --dry-run -Werror --style=file "$1" >/dev/null 2>&1 || printf "%s\n" "$1"' \
  "$clang_format" | sort)"
if [ -n "$off" ]; then
  echo "$(wc -l <<<"$off") of ${#files[@]} files differ from .clang-format:" >&2
  sed 's/^/  /' <<<"$off" >&2
  echo "bash scripts/format.sh formats them; clang-format --dry-run FILE shows where." >&2
  exit 1
fi
echo "${#files[@]} files follow .clang-format"
