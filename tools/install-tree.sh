#!/bin/sh
# `make install` and `make uninstall`. CMake lists the files an install puts
# (install_manifest.txt in the build tree, without DESTDIR) but not the
# directories it makes, and forgets an earlier install's files, so every
# install from a tree adds to a record of its own there: each file with
# DESTDIR, and each directory that did not exist before. Uninstalling removes
# those files, then those directories, and nothing that was there before.
# Usage: install-tree.sh install BUILD_DIR PREFIX   (DESTDIR stages under another root)
#        install-tree.sh uninstall BUILD_DIR
set -eu
mode=$1
build=$(cd "$2" && pwd)
manifest="$build/install_manifest.txt"
record="$build/install_record.txt"

case $mode in
  install)
    destdir=${DESTDIR:-}
    case $destdir in /* | "") ;; *) destdir="$(pwd)/$destdir" ;; esac
    # A trial install into a scratch root names the directories this one needs.
    trial=$(mktemp -d)
    trap 'rm -rf "$trial"' EXIT
    DESTDIR="$trial" cmake --install "$build" --prefix "$3" > /dev/null
    (cd "$trial" && find . -mindepth 1 -type d | sed 's|^\.||') | while read -r dir; do
      [ -d "$destdir$dir" ] || echo "directory $destdir$dir"
    done > "$trial/record"
    DESTDIR="$destdir" cmake --install "$build" --prefix "$3"
    # (CMake's list ends without a newline.)
    awk -v root="$destdir" '{ print "file " root $0 }' "$manifest" >> "$trial/record"
    # An install again over the same one keeps what the first one made.
    [ ! -f "$record" ] || cat "$record" >> "$trial/record"
    sort -u "$trial/record" > "$record"
    ;;
  uninstall)
    [ -f "$record" ] || { echo "install-tree: nothing was installed from $build"; exit 0; }
    sed -n 's/^file //p' "$record" | while read -r file; do
      if [ -e "$file" ] || [ -L "$file" ]; then
        echo "-- Removing: $file"
        rm -f "$file"
      fi
    done
    # The deepest first; one that holds what someone else put there stays.
    sed -n 's/^directory //p' "$record" | sort -r | while read -r dir; do
      [ -d "$dir" ] || continue
      if rmdir "$dir" 2> /dev/null; then
        echo "-- Removing: $dir/"
      else
        echo "-- Keeping: $dir/ (it holds files the install did not put there)"
      fi
    done
    rm -f "$record" "$manifest"
    ;;
  *)
    echo "usage: $0 install BUILD_DIR PREFIX | uninstall BUILD_DIR" >&2
    exit 2
    ;;
esac
