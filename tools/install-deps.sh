#!/bin/sh
# Installs the Debian packages that are missing for playing (`install-deps.sh
# play`: build and run the program) or for testing as well (`install-deps.sh
# test`, the default), from the one list: debian/control's Build-Depends,
# read by apt itself (`apt-get build-dep` of the tree), which adds
# build-essential and picks, of the alternatives, the name the release has.
# Playing leaves out what the build profiles nocheck (the tests' tools) and
# pkg.toetsrap.play (the package's own build) mark. Uses sudo when not root;
# asks apt first whether anything is missing, which needs no root.
set -eu
cd "$(dirname "$0")/.."

case "${1:-test}" in
  play) profiles="-P nocheck,pkg.toetsrap.play" ;;
  test) profiles="" ;;
  *) echo "usage: $0 [play|test]" >&2; exit 2 ;;
esac

# shellcheck disable=SC2086  # the profile option, or none
missing() { apt-get -s build-dep $profiles ./ 2> /dev/null | sed -n 's/^Inst \([^ ]*\).*/\1/p'; }
# Nothing to do when apt finds the list satisfied (it cannot tell before its
# first update, nor when a name is unknown to it: then it updates first).
# shellcheck disable=SC2086
if apt-get -s build-dep $profiles ./ > /dev/null 2>&1 && [ -z "$(missing)" ]; then exit 0; fi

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
# What the package manager says (dpkg, debconf, the packages' scripts) goes to
# a log, shown when it fails.
log=$(mktemp "${TMPDIR:-/tmp}/toetsrap-install-deps.XXXXXX")
echo "Installing:" $(missing)
echo "(the package manager's output goes to $log)"
# shellcheck disable=SC2086
if ! $sudo env DEBIAN_FRONTEND=noninteractive $apt build-dep -y -qq --no-install-recommends \
  $profiles ./ > "$log" 2>&1; then
  tail -n 40 "$log"
  echo "install-deps: apt-get failed; its whole output is in $log" >&2
  exit 1
fi
echo "Installed in $(($(date +%s) - start)) s"
