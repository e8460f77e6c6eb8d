#!/bin/sh
# Fails, naming what it lacks, when a program is not built with the hardening
# Debian's dpkg-buildflags gives (hardening=+all): position-independent,
# relocations read-only after start (full RELRO: GNU_RELRO and BIND_NOW), the
# stack protector and fortified string and memory functions. readelf (from
# binutils, which the compiler brings) reads the binary.
# Usage: hardening-check.sh PROGRAM
set -eu
program=$1
lacks=""
readelf -hW "$program" | grep -q 'Type: *DYN' || lacks="$lacks PIE"
readelf -lW "$program" | grep -q 'GNU_RELRO' || lacks="$lacks RELRO"
readelf -dW "$program" | grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|Flags:.* NOW' || lacks="$lacks bind-now"
symbols=$(readelf --dyn-syms -W "$program")
echo "$symbols" | grep -q ' __stack_chk_fail' || lacks="$lacks stack-protector"
echo "$symbols" | grep -Eq ' __[a-z0-9_]+_chk(@|$)' || lacks="$lacks fortify"
[ -z "$lacks" ] || { echo "hardening-check: $program lacks:$lacks" >&2; exit 1; }
