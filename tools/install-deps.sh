#!/bin/sh
# Installs the Debian packages that building, running and testing need, and
# only those that are missing. Uses sudo when not root.
set -eu

packages="cmake ninja-build g++ make pkg-config libncurses-dev libasound2-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev tmux
  pulseaudio pulseaudio-utils libasound2-plugins
  fuse3 libfuse3-dev e2fsprogs util-linux dpkg-dev man-db"

missing=""
for pkg in $packages; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $pkg"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
echo "Installing:$missing"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
