#!/bin/sh
# Installs a built tree into a scratch root as `make install` does, under a
# normal user's umask 002, and checks it as a user would meet it: every file
# in its place and 0644 or 0755, every directory 0755, the manual page
# readable, the program on the PATH and starting in a directory that holds a
# copy of the starter table; then `make uninstall`'s removal leaves the root
# as it was, a directory that was there before and holds another's file too.
# Usage: install-test.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
tools=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'tmux -L "toetsrap-install-$$" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT
prefix=/opt/toetsrap-test
stage="$scratch/root"
root="$stage$prefix"
fail() { echo "install-test: $*" >&2; exit 1; }
# bin/, or games/ in the package's build.
bin=$(sed -n 's/^TOETSRAP_PROGRAM_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")

(umask 022 && mkdir -p "$root/share/man" && echo "not the install's" > "$root/share/man/whatis")
before=$(cd "$stage" && find . -printf '%p %m\n' | sort)
(umask 002 && DESTDIR="$stage" sh "$tools/install-tree.sh" install "$build" "$prefix") > /dev/null

for f in $bin/toetsrap share/man/man6/toetsrap.6.gz share/man/nl/man6/toetsrap.6.gz \
  share/locale/nl/LC_MESSAGES/toetsrap.mo share/toetsrap/TOETSRAP.HS \
  share/doc/toetsrap/copyright share/doc/toetsrap/changelog; do
  [ -f "$root/$f" ] || fail "missing $prefix/$f"
done
odd=$(cd "$root" && find . \( -type d ! -perm 0755 \) -o \( -type f ! -perm 0644 ! -perm 0755 \) \
  -o \( ! -type d ! -type f \) | sed 's|^\.||')
[ -z "$odd" ] || fail "installed under umask 002 with other modes: $(ls -ld $(echo "$odd" | sed "s|^|$root|"))"
[ -x "$root/$bin/toetsrap" ] || fail "$bin/toetsrap is not executable"
[ "$(wc -c < "$root/share/toetsrap/TOETSRAP.HS")" -eq 190 ] || fail "starter table is not 190 bytes"
"$root/$bin/toetsrap" --help | grep -qF "cp $root/share/toetsrap/TOETSRAP.HS TOETSRAP.HS" ||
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
. "$tools/dutch-locale.sh"
mkdir "$scratch/locales"
dutch=$(dutch_env "$scratch/locales")
if [ -n "$dutch" ]; then
  # shellcheck disable=SC2086  # the assignments as words
  env $dutch "$root/$bin/toetsrap" --help | grep -q "^gebruik: toetsrap" ||
    fail "--help does not speak Dutch from the installed catalog"
else
  echo "install-test: no Dutch locale to be had (package locales), the catalog's use not checked"
fi

if command -v tmux > /dev/null; then
  play="$scratch/play"
  mkdir "$play"
  cp "$root/share/toetsrap/TOETSRAP.HS" "$play/"
  sock="toetsrap-install-$$"
  . "$tools/installed-title.sh"
  check_title_and_leave "$sock" "$play" "env PATH=$root/$bin:\$PATH toetsrap"
else
  echo "install-test: tmux missing, program start not checked"
fi

sh "$tools/install-tree.sh" uninstall "$build" > /dev/null
after=$(cd "$stage" && find . -printf '%p %m\n' | sort)
[ "$after" = "$before" ] || fail "uninstalling left the root otherwise than it was:
$(printf '%s\n' "$before" > "$scratch/before"; printf '%s\n' "$after" | diff "$scratch/before" - || true)"
echo "install-test: passed"
