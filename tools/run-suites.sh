#!/bin/sh
# Builds and runs every suite: unit (ctest, default preset), sanitizer (ctest,
# asan preset), threads (ctest, tsan preset: the audio, signal, terminal and
# held-clock tests), fuzz (each target briefly), package
# (tools/package-test.sh) and user (as root: the tests that mount, run by a
# scratch normal user).
# Prints a line as each build starts and its time when it ends, a line per
# suite, each failure in full with its test's name, the skipped tests' reasons
# with their counts, the sound tests' retakes with their reasons, and a last
# line with the totals; exits non-zero when anything failed. The full logs go
# to build/test-logs/ (LOGS sets another).
# Environment: JOBS, WERROR, FUZZ_SECONDS; SUITES picks suites (default all),
# TESTS a ctest regular expression for the ctest suites, BUILD=no uses the
# build trees as they are, and CTEST_DIR runs the unit suite in that ctest
# directory instead of the default preset's.
set -u
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
werror=${WERROR:-OFF}
fuzz_seconds=${FUZZ_SECONDS:-10}
suites=${SUITES:-unit sanitizer threads fuzz package user}
logs=${LOGS:-build/test-logs}
mkdir -p "$logs"
logs=$(cd "$logs" && pwd)
rm -f "$logs"/*.log "$logs"/*.xml "$logs"/skips "$logs"/retakes
: > "$logs/skips"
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

# ctest_suite NAME CTEST_ARGS...: runs it, shows each failed test's output in full.
ctest_suite() {
  name=$1
  shift
  log="$logs/$name.log"
  ctest "$@" -j "$jobs" --output-on-failure --output-junit "$logs/$name.xml" \
    ${TESTS:+-R "$TESTS"} > "$log" 2>&1
  total=$(sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
  bad=$(sed -n 's/.* \([0-9][0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
  skip=$(sed -n '/The following tests did not run:/,/^$/p' "$log" | grep -c '(Skipped)')
  if [ -z "$total" ]; then
    # No summary: ctest itself could not run (no tests, no build tree).
    printf '%-10s did not run  %s\n' "$name" "$log"
    tail -n 20 "$log"
    failed=$((failed + 1))
    return
  fi
  good=$((total - bad - skip))
  printf '%-10s %d passed, %d failed, %d skipped  %s\n' "$name" "$good" "$bad" "$skip" "$log"
  # Each failed test's status line and the output ctest printed under it.
  awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      show = ($0 !~ / Passed / && $0 !~ /Skipped/)
      gsub(/ \.\.\.+/, " ")
    }
    /^ +Start +[0-9]+: / || /tests passed, .* tests failed out of/ { show = 0 }
    show { print "    " $0 }
  ' "$log"
  skip_reasons "$logs/$name.xml"
  passed=$((passed + good))
  failed=$((failed + bad))
  skipped=$((skipped + skip))
}

# script_suite NAME SCRIPT ARGS...: one test; exit status 77 skips it, with
# the script's last line as the reason. The script's own report lines
# ("SCRIPT: ...") are shown as they come, since some take minutes.
script_suite() {
  name=$1
  shift
  log="$logs/$name.log"
  printf '%-10s running %s ...\n' "$name" "$1"
  { sh "$@" 2>&1; echo "$?" > "$log.status"; } | tee "$log" |
    sed -u -n "s/^$(basename "$1" .sh): /    /p"
  status=$(cat "$log.status")
  rm -f "$log.status"
  if [ "$status" -eq 0 ]; then
    printf '%-10s 1 passed, 0 failed, 0 skipped  %s\n' "$name" "$log"
    passed=$((passed + 1))
  elif [ "$status" -eq 77 ]; then
    printf '%-10s 0 passed, 0 failed, 1 skipped  %s\n' "$name" "$log"
    echo "$name: $(tail -n 1 "$log")" >> "$logs/skips"
    skipped=$((skipped + 1))
  else
    printf '%-10s 0 passed, 1 failed, 0 skipped  %s\n' "$name" "$log"
    sed 's/^/    /' "$log" | tail -n 120
    failed=$((failed + 1))
  fi
}

if wanted unit; then
  if [ -n "${CTEST_DIR:-}" ]; then
    ctest_suite unit --test-dir "$CTEST_DIR"
  elif build default; then
    ctest_suite unit --preset default
  fi
fi
if wanted sanitizer && build asan; then ctest_suite sanitizer --preset asan; fi
# The thread sanitizer holds a signal that arrives inside an intercepted open
# or fsync until the call returns, and keeps a thread of its own, so the tests
# of a hung file system (named ...Hangs) and the one that counts threads run
# only in the other two suites.
if wanted threads && build tsan; then ctest_suite threads --preset tsan; fi

if wanted fuzz && build fuzz; then
  good=0
  bad=0
  for f in build-fuzz/fuzz/*_fuzz; do
    [ -x "$f" ] || continue
    name=$(basename "$f" _fuzz)
    log="$logs/fuzz-$name.log"
    # The seeds in the tree are read; what the run finds goes to build-fuzz/.
    mkdir -p "build-fuzz/corpus/$name"
    seeds="tests/fuzz/corpus/$name"
    [ -d "$seeds" ] || seeds=""
    # shellcheck disable=SC2086  # no seeds: no argument
    if "$f" -max_total_time="$fuzz_seconds" -artifact_prefix=build-fuzz/ \
      "build-fuzz/corpus/$name" $seeds > "$log" 2>&1; then
      good=$((good + 1))
    else
      bad=$((bad + 1))
      echo "    $name FAILED after fuzzing; its last lines ($log):"
      tail -n 30 "$log" | sed 's/^/    /'
    fi
  done
  printf '%-10s %d passed, %d failed, 0 skipped  %s\n' fuzz "$good" "$bad" "$logs/fuzz-*.log"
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
if [ -s "$logs/retakes" ]; then
  echo "made again, the machine too busy to judge the sound:"
  sed 's/^/    /' "$logs/retakes"
fi
echo "total: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
