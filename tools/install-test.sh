#!/bin/sh
# Installs a built tree into a scratch root and checks it as a user would meet
# it: every file in its place, the manual page readable, the program on the
# PATH and starting in a directory that holds a copy of the starter table.
# Usage: install-test.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'tmux -L "toetsrap-install-$$" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT
prefix=/opt/toetsrap-test
DESTDIR="$scratch/root" cmake --install "$build" --prefix "$prefix" > /dev/null
root="$scratch/root$prefix"

fail() { echo "install-test: $*" >&2; exit 1; }
for f in bin/toetsrap share/man/man6/toetsrap.6.gz share/man/nl/man6/toetsrap.6.gz \
  share/locale/nl/LC_MESSAGES/toetsrap.mo share/toetsrap/TOETSRAP.HS \
  share/doc/toetsrap/copyright share/doc/toetsrap/changelog.gz; do
  [ -f "$root/$f" ] || fail "missing $prefix/$f"
done
[ -x "$root/bin/toetsrap" ] || fail "bin/toetsrap is not executable"
[ "$(wc -c < "$root/share/toetsrap/TOETSRAP.HS")" -eq 190 ] || fail "starter table is not 190 bytes"
"$root/bin/toetsrap" --help | grep -qF "cp $root/share/toetsrap/TOETSRAP.HS TOETSRAP.HS" ||
  fail "--help does not name the installed starter table"
man -l "$root/share/man/man6/toetsrap.6.gz" 2>/dev/null | grep -q "typing-speed trainer" ||
  fail "manual page does not read"
man -l "$root/share/man/man6/toetsrap.6.gz" 2>/dev/null | grep -q "$prefix/share/toetsrap/TOETSRAP.HS" ||
  fail "manual page does not name the installed starter table"

# The Dutch page for a Dutch reader, and the messages from the catalog
# installed beside the program.
MANPATH="$root/share/man" LC_ALL=C.UTF-8 man -L nl toetsrap 2>/dev/null | grep -q "^NAAM" ||
  fail "man -L nl does not show the Dutch manual page"
man -l "$root/share/man/nl/man6/toetsrap.6.gz" 2>/dev/null | grep -q "$prefix/share/toetsrap/TOETSRAP.HS" ||
  fail "the Dutch manual page does not name the installed starter table"
LC_ALL=C.UTF-8 LANGUAGE=nl "$root/bin/toetsrap" --help | grep -q "^gebruik: toetsrap" ||
  fail "--help does not speak Dutch from the installed catalog"

command -v tmux > /dev/null || { echo "install-test: tmux missing, program start not checked"; exit 0; }
play="$scratch/play"
mkdir "$play"
cp "$root/share/toetsrap/TOETSRAP.HS" "$play/"
sock="toetsrap-install-$$"
. "$(dirname "$0")/installed-title.sh"
check_title_and_leave "$sock" "$play" "env PATH=$root/bin:\$PATH toetsrap"
echo "install-test: passed"
