#!/bin/sh
# Builds the Debian package, installs it, starts the installed program under
# tmux and checks its title screen, then removes it and checks that nothing
# is left. Installs on this machine as root; otherwise into a scratch root.
set -eu
cd "$(dirname "$0")/.."
fail() { echo "package-test: $*" >&2; exit 1; }

cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTOETSRAP_TESTS=OFF -DTOETSRAP_BENCH=OFF > /dev/null
cmake --build build-package > /dev/null
(cd build-package && cpack -G DEB > /dev/null)
deb=$(ls build-package/toetsrap_*.deb | head -n 1)
[ -f "$deb" ] || fail "no package was built"
echo "package-test: built $deb"
[ "${1:-}" = "--build-only" ] && exit 0
# ncurses' terminfo layer is linked in (the terminal descriptions come from
# ncurses-base, on every Debian system); shlibdeps names the C library.
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "package does not depend on the C library"
dpkg-deb -f "$deb" Depends | grep -q libasound2 || fail "package does not depend on ALSA's library"
# A terminal program: nothing of a desktop's display stack comes with it.
if dpkg-deb -f "$deb" Depends | grep -Eiq 'libx11|libxext|libxcursor|libwayland|libdecor|libdrm|libgbm|libsdl'; then
  fail "package depends on display libraries: $(dpkg-deb -f "$deb" Depends)"
fi

scratch=$(mktemp -d)
sock="toetsrap-package-$$"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT
if [ "$(id -u)" -eq 0 ]; then
  root=""
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" > /dev/null
  files=$(dpkg -L toetsrap)
else
  root="$scratch/root"
  dpkg -x "$deb" "$root"
  files=""
fi

[ -x "$root/usr/bin/toetsrap" ] || fail "toetsrap not installed in /usr/bin"
[ -f "$root/usr/share/toetsrap/TOETSRAP.HS" ] || fail "starter table not installed"
mkdir "$scratch/play"
cp "$root/usr/share/toetsrap/TOETSRAP.HS" "$scratch/play/"
. tools/installed-title.sh
check_title_and_leave "$sock" "$scratch/play" "$root/usr/bin/toetsrap"

if [ -z "$root" ]; then
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq toetsrap > /dev/null
  for f in $files; do
    case "$f" in /usr/bin/toetsrap|/usr/share/toetsrap*|/usr/share/man/man6/toetsrap*|/usr/share/doc/toetsrap*)
      [ ! -e "$f" ] || fail "$f left behind after removal" ;;
    esac
  done
  dpkg -s toetsrap > /dev/null 2>&1 && fail "package still installed after removal"
fi
echo "package-test: passed"
