#!/bin/sh
# The tests that mount (FUSE, tmpfs, bind mounts) or make a device node, run
# by a normal user through run-suites.sh and its summary: what a normal user
# may do here runs, what truly needs root skips with its reason, and the
# summary lists the reasons with their counts and says how to run them. The
# counts and reasons go to $SUITE_REPORT, for the outer run's totals.
# As root it makes a scratch user for this and removes it again.
# Usage: normal-user-test.sh BUILD_DIR. Exits 77 without a test build, or where
# a normal user cannot read the tree.
set -eu
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "normal-user-test: $*" >&2; exit 1; }
[ -f "$build/CTestTestfile.cmake" ] || { echo "no test build in $build"; exit 77; }

scratch=$(mktemp -d)
chmod 0755 "$scratch"
user=""
cleanup() {
  [ -z "$user" ] || userdel "$user" 2> /dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# ctest keeps its records beside the tests it runs, so the user gets a test
# directory of its own that takes in the build's tests.
mkdir "$scratch/ctest" "$scratch/logs" "$scratch/home"
echo "subdirs(\"$build\")" > "$scratch/ctest/CTestTestfile.cmake"
if [ "$(id -u)" -eq 0 ]; then
  user="toetsrap-t$$"
  useradd -M -d "$scratch/home" -s /bin/sh "$user"
  chown -R "$user:" "$scratch/ctest" "$scratch/logs" "$scratch/home"
  as_user() { runuser -u "$user" -- env HOME="$scratch/home" "$@"; }
  as_user test -r "$src/tools/run-suites.sh" -a -x "$build/tests" ||
    { echo "a normal user cannot read the tree in $src (a folder above it is closed to others)"; exit 77; }
else
  as_user() { "$@"; }
fi

tests='DiskFaultTest|PassFaultTest|NotARegularFile|StopSignals|SlowOrTornSave|TableNotWritable|SharedTable'
as_user env SUITES=unit BUILD=no CTEST_DIR="$scratch/ctest" LOGS="$scratch/logs" TESTS="$tests" \
  sh "$src/tools/run-suites.sh" > "$scratch/out" 2>&1 || { cat "$scratch/out"; fail "the tests failed"; }
cat "$scratch/out"
out=$(cat "$scratch/out")

skipped=$(echo "$out" | sed -n 's/^unit .* \([0-9][0-9]*\) skipped .*/\1/p')
[ -n "$skipped" ] || fail "no line for the suite"
# Each reason is listed once with its count, and the counts add up.
reasons=$(echo "$out" | sed -n '/^skipped, by reason:$/,/^total:/p' | grep -E '^ +[0-9]+ ' || true)
listed=$(echo "$reasons" | awk '{ n += $1 } END { print n + 0 }')
[ "$listed" -eq "$skipped" ] || fail "the reasons count $listed skipped tests, the suite $skipped"
[ "$(echo "$reasons" | sed 's/^ *[0-9]* *//' | sort | uniq -d)" = "" ] || fail "a reason is listed twice"
echo "$out" | grep -q 'sudo make test' || fail "the summary does not say how to run what needs root"

# What only root may do is named as such.
echo "$reasons" | grep -Eq '^ +4 +marking a file immutable needs root$' ||
  fail "the immutable file's four tests (load, save, two passes) are not skipped as needing root"
echo "$reasons" | grep -Eq '^ +1 +cannot make DeviceNode here: needs root$' ||
  fail "the device node's test is not skipped as needing root"

# What a normal user may do here runs.
if as_user unshare --user --map-current-user --mount true 2> /dev/null; then
  if echo "$reasons" | grep -q 'namespace'; then fail "the kernel allows a user namespace, yet tests skip"; fi
  grep -q 'name="Faults/DiskFaultTest[^"]*FullDisk[^"]*" [^>]*status="run"' "$scratch/logs"/unit-*.xml ||
    fail "the full tmpfs was not tested in a user namespace"
  grep -q 'name="Faults/DiskFaultTest[^"]*WriteProtected[^"]*" [^>]*status="run"' "$scratch/logs"/unit-*.xml ||
    fail "the read-only bind mount was not tested in a user namespace"
fi
if as_user test -r /dev/fuse -a -w /dev/fuse && [ -u /usr/bin/fusermount3 ]; then
  if echo "$reasons" | grep -qi 'fuse'; then fail "FUSE is open to a normal user here, yet tests skip"; fi
else
  echo "$reasons" | grep -qi 'fuse' || fail "the FUSE tests do not say why they skip"
fi
ran=$(echo "$out" | sed -n 's/^unit *\([0-9][0-9]*\) passed.*/\1/p')
echo "normal-user-test: as a normal user $ran of the tests that mount passed, $skipped skipped," \
  "each with its reason"
# The suite counts these tests, not itself as one.
if [ -n "${SUITE_REPORT:-}" ]; then
  {
    echo "passed $ran"
    echo "skipped $skipped"
    sed 's/^/skip as a normal user: /' "$scratch/logs/skips"
  } >> "$SUITE_REPORT"
fi
