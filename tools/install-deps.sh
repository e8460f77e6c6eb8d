#!/bin/sh
# Installs the Debian packages that are missing for playing (`install-deps.sh
# play`: build and run the program) or for testing as well (`install-deps.sh
# test`, the default). Uses sudo when not root.
set -eu

# The audio library's development package: the one line to change with it.
audio_dev="libasound2-dev"
play_packages="cmake ninja-build g++ make pkg-config libncurses-dev $audio_dev"
# Every package a test builds with and every tool a suite calls, by what needs it.
test_packages=""
needs() { test_packages="$test_packages $*"; }
# The tests, benchmarks and fuzz targets, and the format check.
needs libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format
# The compiler cache: a tree built again costs what changed.
needs ccache
# The real terminal.
needs tmux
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

case "${1:-test}" in
  play) packages="$play_packages" ;;
  test) packages="$play_packages $test_packages" ;;
  --list-play) echo $play_packages; exit 0 ;;
  --list-test) echo $test_packages; exit 0 ;;
  *) echo "usage: $0 [play|test]" >&2; exit 2 ;;
esac

missing=""
for pkg in $packages; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $pkg"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
# What the package manager says (dpkg, debconf, the packages' scripts) goes to
# a log, shown when it fails.
log=$(mktemp "${TMPDIR:-/tmp}/toetsrap-install-deps.XXXXXX")
echo "Installing:$missing"
echo "(the package manager's output goes to $log)"
start=$(date +%s)
if ! { $sudo apt-get update -qq &&
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
} > "$log" 2>&1; then
  tail -n 40 "$log"
  echo "install-deps: apt-get failed; its whole output is in $log" >&2
  exit 1
fi
echo "Installed in $(($(date +%s) - start)) s"
