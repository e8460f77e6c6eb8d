#!/bin/sh
# The format check on a scratch tree with one source astray: it fails naming
# the file and the command that mends it, and that command does.
# Usage: format-check-test.sh SOURCE_DIR
set -eu
src=$(cd "$1" && pwd)
fail() { echo "format-check-test: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/tools" "$scratch/src" "$scratch/tests" "$scratch/bench" "$scratch/data"
cp "$src/tools/check-format.sh" "$scratch/tools/"
cp "$src/.clang-format" "$scratch/"
printf 'int  main( ) {return 0;}\n' > "$scratch/src/astray.cpp"
cd "$scratch"
sh tools/check-format.sh > out 2>&1 && fail "a source astray passed: $(cat out)"
mend=$(sed -n 's/^to mend: //p' out)
[ "$mend" = "clang-format -i src/astray.cpp" ] || fail "the check does not say how to mend: $(cat out)"
$mend
sh tools/check-format.sh > out 2>&1 || fail "what the check said did not mend it: $(cat out)"
echo "format-check-test: passed"
