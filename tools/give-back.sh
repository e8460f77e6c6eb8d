#!/bin/sh
# Run as root in a tree that a normal user owns (`sudo make test`, `sudo make
# install`): gives what root made there back to the tree's owner, so that the
# user's own builds and `make clean` go on working. The minbase systems under
# build/minbase-* stay root's, as a system must.
# Usage: give-back.sh [PATH...] (default: the whole tree)
set -eu
cd "$(dirname "$0")/.."
owner=$(stat -c %u:%g .)
[ "$(id -u)" -eq 0 ] && [ "${owner%%:*}" -ne 0 ] || exit 0
[ $# -gt 0 ] || set -- .
for path; do
  [ -e "$path" ] || continue
  find "$path" -xdev \( -path './build/minbase*' -prune \) -o \( -uid 0 -print0 \) |
    xargs -0 -r chown -h "$owner"
done
