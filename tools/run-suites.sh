#!/bin/sh
# Builds and runs every suite: unit (ctest, default preset, without the two
# labels below), sound (the tests on real sound servers, label "sound"), setup
# (`make run` in a copy of the tree, label "setup"), sanitizer (ctest, asan
# preset), threads (ctest, tsan preset: the audio, signal, terminal and
# held-clock tests), fuzz (each target briefly), package
# (tools/package-test.sh, with lintian) and user (as root: the tests that
# mount, run by a scratch normal user). `make check` runs unit alone, without
# the tests that wait out a long limit (CHECK=yes).
# Prints a line as each build and each suite starts and its time when it
# ends, a line per suite, each failure in full with its test's name, the
# skipped tests' reasons and the notes with their counts, the sound tests'
# retakes with their reasons, and a last line with the totals; exits non-zero
# when anything failed. The full logs go to
# build/test-logs/ (LOGS sets another).
# Most tests wait (on the program's pauses, a lock, a terminal) rather than
# compute, so a ctest suite runs TEST_JOBS of them at once (default 2 x JOBS
# + 8, whatever the cores); the tests that take the cores run alone or lock
# them.
# Environment: JOBS, WERROR, FUZZ_SECONDS, TEST_JOBS; SUITES picks suites
# (default all), TESTS a ctest regular expression for the ctest suites,
# BUILD=no uses the build trees as they are, and CTEST_DIR runs the unit
# suite in that ctest directory instead of the default preset's.
# A script suite may write to the file named by $SUITE_REPORT lines
# "passed N", "failed N", "skipped N" (its own counts, in place of one test),
# "skip REASON" and "note TEXT".
# Run as root in a tree that a normal user owns, it gives what it made there
# back to that user.
set -u
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
test_jobs=${TEST_JOBS:-$((2 * jobs + 8))}
werror=${WERROR:-OFF}
fuzz_seconds=${FUZZ_SECONDS:-10}
suites=${SUITES:-unit sound setup sanitizer threads fuzz package user}
logs=${LOGS:-build/test-logs}

# What root makes in a user's tree stays the user's: the build trees, the
# logs, the fuzz corpora.
trap 'sh tools/give-back.sh' EXIT

mkdir -p "$logs"
logs=$(cd "$logs" && pwd)
rm -f "$logs"/*.log "$logs"/*.xml "$logs"/*.part "$logs"/skips "$logs"/notes "$logs"/*.report \
  "$logs"/retakes
: > "$logs/skips"
: > "$logs/notes"
: > "$logs/retakes"

passed=0
failed=0
skipped=0

wanted() { case " $suites " in *" $1 "*) return 0 ;; esac; return 1; }

# build PRESET: configures and builds it; on failure shows the compiler's
# errors and counts one failure.
build() {
  [ "${BUILD:-yes}" != no ] || return 0
  log="$logs/build-$1.log"
  case $1 in default) tree=build ;; *) tree=build-$1 ;; esac
  printf '%-10s building %s/ ...\n' "$1" "$tree"
  start=$(date +%s)
  if cmake --preset "$1" -DTOETSRAP_WERROR="$werror" > "$log" 2>&1 &&
    cmake --build --preset "$1" -j "$jobs" >> "$log" 2>&1; then
    printf '%-10s built in %d s\n' "$1" "$(($(date +%s) - start))"
    return 0
  fi
  printf '%-10s build FAILED after %d s  %s\n' "$1" "$(($(date +%s) - start))" "$log"
  grep -E -A 12 '^FAILED:|CMake Error' "$log" | head -n 80
  failed=$((failed + 1))
  return 1
}

# skip_reasons JUNIT: appends each skipped test's reason (the line gtest
# prints under "Skipped") to the list of skips.
skip_reasons() {
  [ -f "$1" ] || return 0
  awk '
    /<testcase / { skipped = /status="(notrun|skipped)"|status="disabled"/; reason = "" }
    /<skipped/ { skipped = 1 }
    after { reason = $0; after = 0 }
    /: Skipped$/ { after = 1 }
    /<\/testcase>/ {
      if (skipped) {
        gsub(/&apos;/, "\047", reason); gsub(/&quot;/, "\"", reason)
        gsub(/&lt;/, "<", reason); gsub(/&gt;/, ">", reason); gsub(/&amp;/, "\\&", reason)
        print (reason == "" ? "no reason given" : reason)
      }
      skipped = 0
    }
  ' "$1" >> "$logs/skips"
  # The sound tests' retakes ("Retaken: ..." in a test's output), by test.
  awk '
    /<testcase / { name = $0; sub(/.*<testcase name="/, "", name); sub(/[ "].*/, "", name) }
    /^Retaken: / { line = $0; sub(/^Retaken: /, "", line); gsub(/&apos;/, "\047", line); print name ": " line }
  ' "$1" >> "$logs/retakes"
}

# ctest_suite NAME ARGS [PART...]: runs ctest with ARGS (one word list) and
# each PART's further arguments in turn (e.g. labels: the sound tests apart
# from the rest), counts them together, shows each failed test's output in full.
ctest_suite() {
  name=$1
  args=$2
  shift 2
  [ $# -gt 0 ] || set -- ""
  log="$logs/$name.log"
  : > "$log"
  count=0
  for part; do
    # shellcheck disable=SC2086  # word lists
    n=$(ctest $args $part -N ${TESTS:+-R "$TESTS"} 2> /dev/null | sed -n 's/^Total Tests: //p')
    count=$((count + ${n:-0}))
  done
  printf '%-10s running %d tests, up to %d at once ...\n' "$name" "$count" "$test_jobs"
  start=$(date +%s)
  good=0 bad=0 skip=0 i=0
  for part; do
    i=$((i + 1))
    xml="$logs/$name-$i.xml"
    # shellcheck disable=SC2086  # word lists
    ctest $args -j "$test_jobs" $part --output-on-failure --output-junit "$xml" \
      ${TESTS:+-R "$TESTS"} > "$log.part" 2>&1
    cat "$log.part" >> "$log"
    total=$(sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' "$log.part" | tail -n 1)
    if [ -z "$total" ]; then
      # No tests of that part here (a filter or a label that none has).
      grep -q 'No tests were found' "$log.part" && continue
      # No summary: ctest itself could not run (no build tree).
      printf '%-10s did not run  %s\n' "$name" "$log"
      tail -n 20 "$log.part"
      rm -f "$log.part"
      failed=$((failed + 1))
      return
    fi
    b=$(sed -n 's/.* \([0-9][0-9]*\) tests failed out of.*/\1/p' "$log.part" | tail -n 1)
    k=$(sed -n '/The following tests did not run:/,/^$/p' "$log.part" | grep -c '(Skipped)')
    good=$((good + total - b - k))
    bad=$((bad + b))
    skip=$((skip + k))
    skip_reasons "$xml"
  done
  rm -f "$log.part"
  printf '%-10s %d passed, %d failed, %d skipped in %d s  %s\n' "$name" "$good" "$bad" "$skip" \
    "$(($(date +%s) - start))" "$log"
  # Each failed test's status line and the output ctest printed under it.
  awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      show = ($0 !~ / Passed / && $0 !~ /Skipped/)
      gsub(/ \.\.\.+/, " ")
    }
    /^ +Start +[0-9]+: / || /tests passed, .* tests failed out of/ { show = 0 }
    show { print "    " $0 }
  ' "$log"
  passed=$((passed + good))
  failed=$((failed + bad))
  skipped=$((skipped + skip))
}

# script_suite NAME SCRIPT ARGS...: one test, or the counts the script
# reports; exit status 77 skips it, with the script's last line as the
# reason. The script's own report lines ("SCRIPT: ...") are shown as they
# come, since some take minutes.
script_suite() {
  name=$1
  shift
  log="$logs/$name.log"
  report="$logs/$name.report"
  : > "$report"
  printf '%-10s running %s ...\n' "$name" "$1"
  start=$(date +%s)
  { SUITE_REPORT="$report" sh "$@" 2>&1; echo "$?" > "$log.status"; } | tee "$log" |
    sed -u -n "s/^$(basename "$1" .sh): /    /p"
  status=$(cat "$log.status")
  rm -f "$log.status"
  good=$(sed -n 's/^passed \([0-9][0-9]*\)$/\1/p' "$report" | tail -n 1)
  bad=$(sed -n 's/^failed \([0-9][0-9]*\)$/\1/p' "$report" | tail -n 1)
  skip=$(sed -n 's/^skipped \([0-9][0-9]*\)$/\1/p' "$report" | tail -n 1)
  sed -n 's/^skip //p' "$report" >> "$logs/skips"
  sed -n "s/^note /$name: /p" "$report" >> "$logs/notes"
  if [ "$status" -eq 0 ] && [ -n "$good" ]; then
    : "${bad:=0}" "${skip:=0}"
  elif [ "$status" -eq 0 ]; then
    good=1 bad=0 skip=0
  elif [ "$status" -eq 77 ]; then
    good=0 bad=0 skip=1
    echo "$name: $(tail -n 1 "$log")" >> "$logs/skips"
  else
    # Its own failures count, or else the script as one.
    good=${good:-0} skip=${skip:-0}
    [ "${bad:-0}" -gt 0 ] || bad=1
  fi
  printf '%-10s %d passed, %d failed, %d skipped in %d s  %s\n' "$name" "$good" "$bad" "$skip" \
    "$(($(date +%s) - start))" "$log"
  [ "$status" -eq 0 ] || [ "$status" -eq 77 ] || sed 's/^/    /' "$log" | tail -n 120
  passed=$((passed + good))
  failed=$((failed + bad))
  skipped=$((skipped + skip))
}

# The tests on real sound servers and the set-up test are suites of their
# own: `make check` leaves them out. The sound tests mostly wait on what the
# servers play, so they run side by side, but never beside the other tests,
# whose work would make the recordings drop out.
# `make check` (CHECK=yes) also leaves to `make test` the tests that wait out
# one of the program's long limits (label "long").
dir=${CTEST_DIR:-build}
if wanted unit && { [ -n "${CTEST_DIR:-}" ] || build default; }; then
  if [ "${CHECK:-no}" = yes ]; then
    ctest_suite unit "--test-dir $dir -LE ^(sound|setup|long)$"
    long=$(ctest --test-dir "$dir" -N -L '^long$' ${TESTS:+-R "$TESTS"} 2> /dev/null |
      sed -n 's/^Total Tests: //p')
    [ "${long:-0}" -eq 0 ] ||
      printf '%-10s %d tests that wait out a long limit are left to make test\n' unit "$long"
  else
    ctest_suite unit "--test-dir $dir -LE ^(sound|setup)$"
  fi
fi
if wanted sound || wanted setup; then
  if ! wanted unit && [ -z "${CTEST_DIR:-}" ]; then build default; fi
  if wanted sound; then ctest_suite sound "--test-dir $dir -L ^sound$"; fi
  if wanted setup; then ctest_suite setup "--test-dir $dir -L ^setup$"; fi
fi
if wanted sanitizer && build asan; then
  ctest_suite sanitizer "--preset asan" "-LE ^sound$" "-L ^sound$"
fi
# The thread sanitizer holds a signal that arrives inside an intercepted open
# or fsync until the call returns, and keeps a thread of its own, so the tests
# of a hung file system (named ...Hangs) and the one that counts threads run
# only in the other two suites.
# Under the thread sanitizer a sound test takes a core of its own, or what the
# server records drops out: JOBS of them at once.
if wanted threads && build tsan; then
  ctest_suite threads "--preset tsan" "-LE ^sound$" "-L ^sound$ -j $jobs"
fi

# fuzz_one TARGET: fuzzes it from its seeds; its status goes to its log's .status.
fuzz_one() {
  name=$(basename "$1" _fuzz)
  log="$logs/fuzz-$name.log"
  # The seeds in the tree are read; what the run finds goes to build-fuzz/.
  mkdir -p "build-fuzz/corpus/$name"
  seeds="tests/fuzz/corpus/$name"
  [ -d "$seeds" ] || seeds=""
  # shellcheck disable=SC2086  # no seeds: no argument
  "$1" -max_total_time="$fuzz_seconds" -artifact_prefix=build-fuzz/ \
    "build-fuzz/corpus/$name" $seeds > "$log" 2>&1
  echo "$?" > "$log.status"
}

# Each target takes a core, JOBS of them at once.
if wanted fuzz && build fuzz; then
  printf '%-10s running each target for %d s, %d at once ...\n' fuzz "$fuzz_seconds" "$jobs"
  start=$(date +%s)
  good=0
  bad=0
  running=0
  for f in build-fuzz/fuzz/*_fuzz; do
    [ -x "$f" ] || continue
    fuzz_one "$f" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait
      running=0
    fi
  done
  wait
  for f in build-fuzz/fuzz/*_fuzz; do
    [ -x "$f" ] || continue
    name=$(basename "$f" _fuzz)
    log="$logs/fuzz-$name.log"
    if [ "$(cat "$log.status" 2> /dev/null)" = 0 ]; then
      good=$((good + 1))
    else
      bad=$((bad + 1))
      echo "    $name FAILED after fuzzing; its last lines ($log):"
      tail -n 30 "$log" | sed 's/^/    /'
    fi
    rm -f "$log.status"
  done
  printf '%-10s %d passed, %d failed, 0 skipped in %d s  %s\n' fuzz "$good" "$bad" \
    "$(($(date +%s) - start))" "$logs/fuzz-*.log"
  passed=$((passed + good))
  failed=$((failed + bad))
fi

if wanted package; then script_suite package tools/package-test.sh; fi
if wanted user; then script_suite user tools/normal-user-test.sh build; fi

if [ -s "$logs/skips" ]; then
  echo "skipped, by reason:"
  sort "$logs/skips" | uniq -c | sort -rn | awk '{ n = $1; sub(/^ *[0-9]+ /, ""); printf "    %5d  %s\n", n, $0 }'
  if [ "$(id -u)" -ne 0 ]; then
    echo "    (what needs root runs with: sudo make test)"
  fi
fi
if [ -s "$logs/notes" ]; then
  echo "notes:"
  sed 's/^/    /' "$logs/notes"
fi
if [ -s "$logs/retakes" ]; then
  echo "made again, the machine too busy to judge the sound:"
  sed 's/^/    /' "$logs/retakes"
fi
echo "total: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
