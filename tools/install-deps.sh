#!/bin/sh
# Installs the Debian packages that are missing for playing (`install-deps.sh
# play`: build and run the program) or for testing as well (`install-deps.sh
# test`, the default). Uses sudo when not root. The names hold on Debian 12, 13
# and testing; where a name is versioned in one release and not in another,
# what the release offers decides (see clang_rt below).
set -eu

# The audio library's development package: the one line to change with it.
audio_dev="libasound2-dev"
play_packages="cmake ninja-build g++ make pkg-config libncurses-dev $audio_dev"
# Every package a test builds with and every tool a suite calls, by what needs it.
test_packages=""
needs() { test_packages="$test_packages $*"; }
# The tests, benchmarks and fuzz targets, and the format check.
needs libgtest-dev libgmock-dev libbenchmark-dev clang clang-format @clang-rt
# The compiler cache: a tree built again costs what changed.
needs ccache
# The real terminal: tmux, and the emulators users run (xterm, rxvt-unicode,
# st, xfce4-terminal on VTE, GNU screen) on a virtual X display, typed at
# through XTEST, with the fonts they draw in and the locales' sources for an
# 8-bit locale of the test's own.
needs tmux
needs xvfb xdotool xclip xterm rxvt-unicode stterm xfce4-terminal screen
needs xfonts-base fonts-dejavu-core locales
# The sound tests' servers and their tools: PulseAudio, and PipeWire with its
# session manager, its PulseAudio service and a session bus of their own,
# recorded with pulseaudio-utils and reached through ALSA's pulse plugin. Not
# pipewire-alsa: it takes the place of pulseaudio.
needs pulseaudio pulseaudio-utils libasound2-plugins
needs pipewire pipewire-pulse wireplumber dbus-daemon
# File systems with faults: FUSE (fusermount3 lets a normal user mount), and
# unshare and runuser for mounts in namespaces and the scratch user.
needs fuse3 libfuse3-dev util-linux
# The package's test: CPack's shlibdeps calls dpkg-shlibdeps and file; lintian
# checks the package, man reads its manual page.
needs dpkg-dev file lintian man-db
# The minbase check makes its system with debootstrap.
needs debootstrap

# clang's sanitizer and fuzzer runtime: libclang-rt-dev where the release has
# it (Debian 12's point releases, 13, testing), else the versioned package of
# the release's clang (apt-cache knows which clang that is). Empty while apt
# knows neither, as before its first update.
clang_rt() {
  if apt-cache policy libclang-rt-dev 2> /dev/null | grep -q 'Candidate: [^(]'; then
    echo libclang-rt-dev
    return
  fi
  version=$(apt-cache depends clang 2> /dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
  [ -z "$version" ] || echo "libclang-rt-$version-dev"
}

installed() { dpkg-query -W -f='${Status}' "$1" 2> /dev/null | grep -q "install ok installed"; }

# resolve NAMES: the names with @clang-rt in its place (left out while unknown).
resolve() {
  for pkg; do
    case $pkg in @clang-rt) clang_rt ;; *) echo "$pkg" ;; esac
  done
}

case "${1:-test}" in
  play) packages="$play_packages" ;;
  test) packages="$play_packages $test_packages" ;;
  --list-play) echo $play_packages; exit 0 ;;
  --list-test) echo $(resolve $test_packages); exit 0 ;;
  *) echo "usage: $0 [play|test]" >&2; exit 2 ;;
esac

missing=""
for pkg in $packages; do
  case $pkg in
    # Either name counts: a machine set up before may hold the versioned one.
    @clang-rt) installed libclang-rt-dev || { rt=$(clang_rt) && [ -n "$rt" ] && installed "$rt"; } ||
      missing="$missing $pkg" ;;
    *) installed "$pkg" || missing="$missing $pkg" ;;
  esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
# Several installs may run at once (other users, other checkouts): apt waits
# for dpkg's lock up to ten minutes, and an update whose lists are locked by
# another update is tried again, as apt-get cannot wait for that lock.
apt="apt-get -o DPkg::Lock::Timeout=600"
start=$(date +%s)
tries=0
until out=$($sudo $apt update -qq 2>&1); do
  tries=$((tries + 1))
  if [ "$tries" -ge 60 ] || ! echo "$out" | grep -q 'Could not get lock'; then
    echo "$out" >&2
    exit 1
  fi
  sleep 10
done
[ -z "$out" ] || echo "$out"
case " $missing " in
  *" @clang-rt "*) [ -n "$(clang_rt)" ] || { echo "install-deps: apt knows no clang runtime package" >&2; exit 1; } ;;
esac
missing=$(resolve $missing)
# What the package manager says (dpkg, debconf, the packages' scripts) goes to
# a log, shown when it fails.
log=$(mktemp "${TMPDIR:-/tmp}/toetsrap-install-deps.XXXXXX")
echo "Installing:" $missing
echo "(the package manager's output goes to $log)"
if ! $sudo env DEBIAN_FRONTEND=noninteractive $apt install -y -qq --no-install-recommends $missing \
  > "$log" 2>&1; then
  tail -n 40 "$log"
  echo "install-deps: apt-get failed; its whole output is in $log" >&2
  exit 1
fi
echo "Installed in $(($(date +%s) - start)) s"
