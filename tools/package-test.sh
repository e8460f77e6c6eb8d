#!/bin/sh
# The Debian package, made from debian/ by dpkg-buildpackage as Debian makes
# packages: built twice from the same tree, in two directories, at two times,
# under the umasks 022 and 002 (as root, the second build by a scratch normal
# user), the two builds' .deb files byte for byte the same; lintian finds no
# error, no warning and no hardening note; every directory 0755, every file
# 0644 or 0755. Installed (as root; otherwise unpacked into a scratch root),
# the program starts under tmux and names the package's version; removed, it
# leaves nothing. `package-test.sh --build-only` builds it once, into
# build-package/. Exits 77 where dpkg-buildpackage is missing.
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)
fail() { echo "package-test: $*" >&2; exit 1; }
command -v dpkg-buildpackage > /dev/null || { echo "dpkg-buildpackage is not installed"; exit 77; }
jobs=${JOBS:-$(nproc)}

scratch=$(mktemp -d)
chmod 0755 "$scratch"
sock="toetsrap-package-$$"
user=""
cleanup() {
  tmux -L "$sock" kill-server 2> /dev/null || true
  [ -z "$user" ] || userdel "$user" 2> /dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The tree as it stands, uncommitted files included, without build trees.
copy_tree() {
  mkdir -p "$1"
  if git rev-parse --git-dir > /dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      xargs -0 sh -c 'for f; do [ -f "$f" ] && printf "%s\0" "$f"; done' sh | xargs -0 tar -cf -
  else
    tar -cf - --exclude='./build*' --exclude=./TOETSRAP.HS .
  fi | tar -xf - -C "$1"
}

# build DIR UMASK [USER]: the package from a copy of the tree in DIR/toetsrap,
# as USER (default: whoever runs this) under UMASK; the .deb files land in DIR.
build() {
  rm -rf "$1"
  copy_tree "$1/toetsrap"
  as=""
  if [ -n "${3:-}" ]; then
    chown -R "$3:" "$1"
    as="runuser -u $3 --"
  fi
  # The tests are not built nor run: the suites do that.
  # shellcheck disable=SC2086  # runuser and its arguments, or nothing
  if ! $as env HOME="$1" TZ="${TZ:-UTC}" DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
    sh -c "umask $2 && cd '$1/toetsrap' && dpkg-buildpackage -b -Pnocheck --no-sign" \
    > "$1/build.log" 2>&1; then
    tail -n 60 "$1/build.log"
    fail "dpkg-buildpackage failed in $1 (its log: $1/build.log)"
  fi
  ls "$1"/*.deb > /dev/null 2>&1 || fail "dpkg-buildpackage made no package in $1"
}

out=build-package
mkdir -p "$out"
build "$src/$out/first" 022
rm -f "$out"/*.deb
cp "$out"/first/*.deb "$out/"
deb=$(ls "$out"/toetsrap_*.deb)
echo "package-test: built $deb"
[ "${1:-}" = "--build-only" ] && exit 0

# The second build: another directory, another time and time zone, a normal
# user's umask, and as root a normal user.
if [ "$(id -u)" -eq 0 ]; then
  user="toetsrap-p$$"
  useradd -M -d "$scratch" -s /bin/sh "$user"
fi
TZ=Pacific/Kiritimati build "$scratch/second/place" 002 "$user"
for f in "$out"/first/*.deb; do
  other="$scratch/second/place/$(basename "$f")"
  [ -f "$other" ] || fail "the second build made no $(basename "$f")"
  cmp -s "$f" "$other" || {
    cmp "$f" "$other" || true
    fail "two builds of one tree differ: $(basename "$f")"
  }
done
[ "$(ls "$out"/first/*.deb | wc -l)" -eq "$(ls "$scratch"/second/place/*.deb | wc -l)" ] ||
  fail "the two builds made different sets of packages"
echo "package-test: two builds, in $out/first and $scratch/second/place, made the same bytes"

# terminfo comes from the system's libtinfo, so its security updates reach
# the program; shlibdeps names it and the C library.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libtinfo6 libasound2; do
  echo "$depends" | grep -q "$lib" || fail "package does not depend on $lib"
done
# A terminal program: nothing of a desktop's display stack comes with it.
if echo "$depends" | grep -Eiq 'libx11|libxext|libxcursor|libwayland|libdecor|libdrm|libgbm|libsdl'; then
  fail "package depends on display libraries: $depends"
fi
odd=$(dpkg-deb -c "$deb" | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx)$/ || $2 != "root/root"')
[ -z "$odd" ] || fail "entries neither 0755 nor 0644 and root's: $odd"

# No lintian error, warning or hardening note; its other notes are shown.
command -v lintian > /dev/null || fail "lintian is not installed"
status=0
lintian --fail-on error,warning --display-info "$deb" > "$out/lintian.txt" 2>&1 || status=$?
sed -i '/running with root privileges/d' "$out/lintian.txt"
if [ "$status" -ne 0 ] || grep -q 'hardening-' "$out/lintian.txt"; then
  cat "$out/lintian.txt"
  fail "lintian finds errors, warnings or hardening notes in the package"
fi
echo "package-test: lintian finds no error, no warning, $(grep -c '^[IP]: ' "$out/lintian.txt") notes"
sed 's/^/note: lintian: /' "$out/lintian.txt"

apt_log=$out/apt.log
: > "$apt_log"
# dpkg's lock is waited for, as by install-deps.sh: another install (an
# upgrade, another checkout's test) may hold it for a while.
apt() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@" >> "$apt_log" 2>&1 ||
    { cat "$apt_log"; fail "apt-get $* failed"; }
}
if [ "$(id -u)" -eq 0 ]; then
  root=""
  apt install -y -qq "./$deb"
  files=$(dpkg -L toetsrap)
else
  root="$scratch/root"
  dpkg -x "$deb" "$root"
  files=""
fi

[ -x "$root/usr/games/toetsrap" ] || fail "toetsrap not installed in /usr/games"
[ -f "$root/usr/share/toetsrap/TOETSRAP.HS" ] || fail "starter table not installed"
for f in usr/share/man/man6/toetsrap.6.gz usr/share/man/nl/man6/toetsrap.6.gz \
  usr/share/locale/nl/LC_MESSAGES/toetsrap.mo; do
  [ -f "$root/$f" ] || fail "/$f not installed"
done
for dir in usr/share/toetsrap usr/share/doc/toetsrap; do
  [ "$(stat -c %a "$root/$dir")" = 755 ] || fail "/$dir is $(stat -c %a "$root/$dir") once installed"
done
grep -q '^License: Expat$' "$root/usr/share/doc/toetsrap/copyright" ||
  fail "the copyright file does not grant the MIT (Expat) licence"
version=$(dpkg-deb -f "$deb" Version)
"$root/usr/games/toetsrap" --version | grep -qF "$version" ||
  fail "the program says $("$root/usr/games/toetsrap" --version), the package is $version"
sh tools/hardening-check.sh "$root/usr/games/toetsrap"
# Installed for real, the program finds its catalog in /usr/share/locale.
. tools/dutch-locale.sh
mkdir "$scratch/locales"
dutch=$(dutch_env "$scratch/locales")
[ -n "$dutch" ] || fail "no Dutch locale to be had (package locales)"
# shellcheck disable=SC2086  # the assignments as words
env $dutch "$root/usr/games/toetsrap" --help | grep -q "^gebruik: toetsrap" ||
  fail "the installed program does not speak Dutch from its catalog"
mkdir "$scratch/play"
cp "$root/usr/share/toetsrap/TOETSRAP.HS" "$scratch/play/"
. tools/installed-title.sh
check_title_and_leave "$sock" "$scratch/play" "$root/usr/games/toetsrap"

if [ -z "$root" ]; then
  apt purge -y -qq toetsrap
  for f in $files; do
    case "$f" in /usr/games/toetsrap | /usr/share/toetsrap* | /usr/share/man/*toetsrap* | /usr/share/doc/toetsrap* | \
      /usr/share/locale/*toetsrap*)
      [ ! -e "$f" ] || fail "$f left behind after removal" ;;
    esac
  done
  dpkg -s toetsrap > /dev/null 2>&1 && fail "package still installed after removal"
fi
echo "package-test: passed"
