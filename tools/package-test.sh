#!/bin/sh
# Builds the Debian package, installs it, starts the installed program under
# tmux and checks its title screen, then removes it and checks that nothing
# is left. Installs on this machine as root; otherwise into a scratch root.
set -eu
cd "$(dirname "$0")/.."
fail() { echo "package-test: $*" >&2; exit 1; }

# package: configures, builds and packs build-package/ with the environment given.
# Debian's flags (-O2 -g, stripped as it is packed), which are the default
# build's, so the compiler cache holds all but what names the prefix.
package() {
  rm -f build-package/toetsrap_*.deb
  cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOETSRAP_WERROR="${WERROR:-OFF}" -DCMAKE_INSTALL_PREFIX=/usr \
    -DTOETSRAP_PROGRAM_DIR=games -DTOETSRAP_TESTS=OFF -DTOETSRAP_BENCH=OFF > /dev/null
  cmake --build build-package > /dev/null
  (cd build-package && cpack -G DEB > cpack.log 2>&1) || { cat build-package/cpack.log; fail "cpack failed"; }
  deb=$(ls build-package/toetsrap_*.deb | head -n 1)
  [ -f "$deb" ] || fail "no package was built"
}

if [ "${1:-}" != "--build-only" ]; then
  # The maintainer is whoever builds it, by Debian's convention.
  DEBFULLNAME="Anna de Bouwer" DEBEMAIL="anna@bouwers.example.net" package
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "Anna de Bouwer <anna@bouwers.example.net>" ] ||
    fail "Maintainer is $(dpkg-deb -f "$deb" Maintainer), not DEBFULLNAME <DEBEMAIL>"
  DEBFULLNAME="" DEBEMAIL="Bert Bouwer <bert@bouwers.example.net>" package
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "Bert Bouwer <bert@bouwers.example.net>" ] ||
    fail "Maintainer is $(dpkg-deb -f "$deb" Maintainer), not the DEBEMAIL given"
fi
package
echo "package-test: built $deb (Maintainer: $(dpkg-deb -f "$deb" Maintainer))"
[ "${1:-}" = "--build-only" ] && exit 0

# terminfo comes from the system's libtinfo, so its security updates reach
# the program; shlibdeps names it and the C library.
for lib in libc6 libtinfo6 libasound2; do
  dpkg-deb -f "$deb" Depends | grep -q "$lib" || fail "package does not depend on $lib"
done
# A terminal program: nothing of a desktop's display stack comes with it.
if dpkg-deb -f "$deb" Depends | grep -Eiq 'libx11|libxext|libxcursor|libwayland|libdecor|libdrm|libgbm|libsdl'; then
  fail "package depends on display libraries: $(dpkg-deb -f "$deb" Depends)"
fi

# No lintian error; its warnings are shown.
command -v lintian > /dev/null || fail "lintian is not installed"
lintian --fail-on error --display-info "$deb" 2>&1 | grep -v 'running with root privileges' \
  > build-package/lintian.txt
[ -z "$(grep '^E: ' build-package/lintian.txt)" ] ||
  { cat build-package/lintian.txt; fail "lintian finds errors in the package"; }
echo "package-test: lintian finds no error, $(grep -c '^W: ' build-package/lintian.txt) warnings," \
  "$(grep -c '^I: ' build-package/lintian.txt) notes"
sed 's/^/    /' build-package/lintian.txt
# Its warnings and notes are named in the summary of the run.
[ -z "${SUITE_REPORT:-}" ] || grep -E '^[WI]: ' build-package/lintian.txt | sed 's/^/note lintian /' \
  >> "$SUITE_REPORT"

scratch=$(mktemp -d)
sock="toetsrap-package-$$"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT
# What the package manager says goes to a log of its own, shown on failure.
apt_log=build-package/apt.log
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
grep -q '^License: Expat$' "$root/usr/share/doc/toetsrap/copyright" ||
  fail "the copyright file does not grant the MIT (Expat) licence"
mkdir "$scratch/play"
cp "$root/usr/share/toetsrap/TOETSRAP.HS" "$scratch/play/"
. tools/installed-title.sh
check_title_and_leave "$sock" "$scratch/play" "$root/usr/games/toetsrap"

if [ -z "$root" ]; then
  apt purge -y -qq toetsrap
  for f in $files; do
    case "$f" in /usr/games/toetsrap|/usr/share/toetsrap*|/usr/share/man/man6/toetsrap*|/usr/share/doc/toetsrap*)
      [ ! -e "$f" ] || fail "$f left behind after removal" ;;
    esac
  done
  dpkg -s toetsrap > /dev/null 2>&1 && fail "package still installed after removal"
fi
echo "package-test: passed"
