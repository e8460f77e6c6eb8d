#!/bin/sh
# The tests that mount (FUSE, tmpfs, bind mounts) or make a device node, run
# by a normal user through ctest and the summary: what a normal user may do
# here runs, what truly needs root skips with its reason, and the summary
# lists the reasons with their counts and says how to run them. The report
# goes to $TOETSRAP_TEST_LOGS/user-as-normal-user.xml too, for the outer run's
# summary and totals. As root it makes a scratch user for this and removes it
# again.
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
cp "$build/CTestCustom.cmake" "$scratch/ctest/" 2> /dev/null || true
if [ "$(id -u)" -eq 0 ]; then
  user="toetsrap-t$$"
  useradd -M -d "$scratch/home" -s /bin/sh "$user"
  chown -R "$user:" "$scratch/ctest" "$scratch/logs" "$scratch/home"
  as_user() { runuser -u "$user" -- env HOME="$scratch/home" "$@"; }
  as_user test -r "$src/tools/test-summary.sh" -a -x "$build/tests" ||
    { echo "a normal user cannot read the tree in $src (a folder above it is closed to others)"; exit 77; }
else
  as_user() { "$@"; }
fi

tests='DiskFaultTest|PassFaultTest|NotARegularFile|StopSignals|SlowOrTornSave|TableNotWritable|SharedTable'
report="$scratch/logs/as-normal-user.xml"
as_user ctest --test-dir "$scratch/ctest" -R "$tests" -j "$((2 * ${JOBS:-$(nproc)} + 8))" \
  --output-junit "$report" > "$scratch/logs/ctest.log" 2>&1 || true
out=$(as_user sh "$src/tools/test-summary.sh" total "$report") || { echo "$out"; fail "the tests failed"; }
echo "$out"
[ -z "${TOETSRAP_TEST_LOGS:-}" ] || cp "$report" "$TOETSRAP_TEST_LOGS/user-as-normal-user.xml"

total=$(echo "$out" | sed -n 's/^total: \([0-9]*\) passed, \([0-9]*\) failed, \([0-9]*\) skipped$/\1 \3/p')
[ -n "$total" ] || fail "no totals"
ran=${total% *} skipped=${total#* }
# Each reason is listed once with its count, and the counts add up.
reasons=$(echo "$out" | sed -n '/^skipped, /,/^total:/p' | grep -E '^ +[0-9]+ ' | sed 's/as a normal user: //' || true)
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
  grep -q 'name="Faults/DiskFaultTest[^"]*FullDisk[^"]*" [^>]*status="run"' "$report" ||
    fail "the full tmpfs was not tested in a user namespace"
  grep -q 'name="Faults/DiskFaultTest[^"]*WriteProtected[^"]*" [^>]*status="run"' "$report" ||
    fail "the read-only bind mount was not tested in a user namespace"
fi
if as_user test -r /dev/fuse -a -w /dev/fuse && [ -u /usr/bin/fusermount3 ]; then
  if echo "$reasons" | grep -qi 'fuse'; then fail "FUSE is open to a normal user here, yet tests skip"; fi
else
  echo "$reasons" | grep -qi 'fuse' || fail "the FUSE tests do not say why they skip"
fi
echo "normal-user-test: as a normal user $ran of the tests that mount passed, $skipped skipped," \
  "each with its reason"
