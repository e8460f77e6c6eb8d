#!/bin/sh
# Fails when a C++ source of the project strays from .clang-format, naming the
# files; `clang-format -i FILE` puts one right.
set -eu
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files --cached --others --exclude-standard '*.cpp' '*.h')
else
  files=$(find src tests bench tools data -name '*.cpp' -o -name '*.h')
fi
bad=""
for f in $files; do
  [ -f "$f" ] || continue
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
  echo "not formatted by .clang-format:$bad"
  exit 1
fi
echo "$(echo "$files" | wc -w) files formatted"
