#!/bin/sh
# Builds and runs every suite: unit (ctest, default preset), sanitizer (ctest,
# asan preset), threads (ctest, tsan preset: the audio, signal, terminal and held-clock
# tests), fuzz (each target briefly) and package (tools/package-test.sh).
# Prints a line per suite, each failure in full with its test's name, and a
# last line with the totals; exits non-zero when anything failed. The full
# logs go to build/test-logs/. Environment: JOBS, WERROR, FUZZ_SECONDS.
set -u
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
werror=${WERROR:-OFF}
fuzz_seconds=${FUZZ_SECONDS:-10}
logs=build/test-logs
mkdir -p "$logs"
rm -f "$logs"/*.log "$logs"/*.failures

passed=0
failed=0
skipped=0

# build PRESET: configures and builds it; on failure shows the compiler's
# errors and counts one failure.
build() {
  log="$logs/build-$1.log"
  if cmake --preset "$1" -DTOETSRAP_WERROR="$werror" > "$log" 2>&1 &&
    cmake --build --preset "$1" -j "$jobs" >> "$log" 2>&1; then
    return 0
  fi
  printf '%-10s build FAILED  %s\n' "$1" "$log"
  grep -E -A 12 '^FAILED:|CMake Error' "$log" | head -n 80
  failed=$((failed + 1))
  return 1
}

# ctest_suite NAME PRESET: runs it, shows each failed test's output in full.
ctest_suite() {
  log="$logs/$1.log"
  ctest --preset "$2" -j "$jobs" --output-on-failure > "$log" 2>&1
  total=$(sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
  bad=$(sed -n 's/.* \([0-9][0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
  skip=$(sed -n '/The following tests did not run:/,/^$/p' "$log" | grep -c '(Skipped)')
  if [ -z "$total" ]; then
    # No summary: ctest itself could not run (no tests, no build tree).
    printf '%-10s did not run  %s\n' "$1" "$log"
    tail -n 20 "$log"
    failed=$((failed + 1))
    return
  fi
  good=$((total - bad - skip))
  printf '%-10s %d passed, %d failed, %d skipped  %s\n' "$1" "$good" "$bad" "$skip" "$log"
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

if build default; then ctest_suite unit default; fi
if build asan; then ctest_suite sanitizer asan; fi
# The thread sanitizer holds a signal that arrives inside an intercepted open
# or fsync until the call returns, and keeps a thread of its own, so the tests
# of a hung file system (named ...Hangs) and the one that counts threads run
# only in the other two suites.
if build tsan; then ctest_suite threads tsan; fi

if build fuzz; then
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

log="$logs/package.log"
if sh tools/package-test.sh > "$log" 2>&1; then
  printf '%-10s 1 passed, 0 failed, 0 skipped  %s\n' package "$log"
  passed=$((passed + 1))
else
  printf '%-10s 0 passed, 1 failed, 0 skipped  %s\n' package "$log"
  sed 's/^/    /' "$log"
  failed=$((failed + 1))
fi

echo "total: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
