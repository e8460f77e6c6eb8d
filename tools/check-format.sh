#!/bin/sh
# Fails when a C++ source of the project strays from .clang-format, naming the
# files; `clang-format -i FILE` puts one right. The files are checked a few at
# a time on every core.
set -eu
cd "$(dirname "$0")/.."
list=$(mktemp)
bad=$(mktemp)
trap 'rm -f "$list" "$bad"' EXIT
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files --cached --others --exclude-standard '*.cpp' '*.h' > "$list"
else
  find src tests bench tools data -name '*.cpp' -o -name '*.h' > "$list"
fi
# Each file on its own, so that the list names every file that strays.
tr '\n' '\0' < "$list" | xargs -0 -n 8 -P "$(nproc)" sh -c '
  for f; do
    [ -f "$f" ] || continue
    clang-format --dry-run --Werror "$f" > /dev/null 2>&1 || echo "$f"
  done' sh > "$bad"
if [ -s "$bad" ]; then
  files=$(sort "$bad" | tr "\n" " " | sed "s/ $//")
  echo "not formatted by .clang-format: $files"
  echo "to mend: clang-format -i $files"
  exit 1
fi
echo "$(wc -l < "$list") files formatted"
