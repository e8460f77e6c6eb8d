#!/bin/sh
# Builds and runs the suites of `make test`, each through CTest's test preset
# of the same name (CMakePresets.json): unit, sound, setup, sanitizer,
# threads, fuzz, package and user; `make check` runs the check preset alone
# (CHECK=yes). The sound tests of a tier run side by side, after the rest
# and never beside it, since what a server records drops out when every core
# is busy. Prints a line as each build and each suite starts and its time
# when it ends; tools/test-summary.sh reads each suite's JUnit report for its
# counts and failures and, at the end, lists the skips and retakes by reason
# and the totals. Exits non-zero when anything failed or no test ran. The
# logs and reports go to build/test-logs/ (LOGS sets another).
# Environment: JOBS (the builds' jobs and the fuzz targets at once), WERROR,
# FUZZ_SECONDS, TEST_JOBS (tests at once: most wait rather than compute, so
# 2 x JOBS + 8 by default); SUITES picks suites, TESTS a regular expression of
# test names, BUILD=no runs on the build trees as they are.
# Run as root in a tree that a normal user owns, it gives what it made there
# back to that user.
set -u
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
test_jobs=${TEST_JOBS:-$((2 * jobs + 8))}
suites=${SUITES:-unit sound setup sanitizer threads fuzz package user}
logs=${LOGS:-build/test-logs}
trap 'sh tools/give-back.sh' EXIT
mkdir -p "$logs"
logs=$(cd "$logs" && pwd)
rm -f "$logs"/*.log "$logs"/*.xml
failed=0
built=" "
broken=" "

plural() { if [ "$1" -eq 1 ]; then echo "1 $2"; else echo "$1 $2s"; fi; }

# build PRESET: configures and builds it once; on failure shows the compiler's errors.
build() {
  case $built in *" $1 "*) return 0 ;; esac
  case $broken in *" $1 "*) return 1 ;; esac
  [ "${BUILD:-yes}" != no ] || return 0
  log="$logs/build-$1.log"
  case $1 in default) tree=build ;; *) tree=build-$1 ;; esac
  printf '%-10s building %s/ ...\n' "$1" "$tree"
  start=$(date +%s)
  set -- "$1" -DTOETSRAP_WERROR="${WERROR:-OFF}"
  [ "$1" != fuzz ] || set -- "$@" -DTOETSRAP_FUZZ_SECONDS="${FUZZ_SECONDS:-10}"
  if cmake --preset "$@" > "$log" 2>&1 && cmake --build --preset "$1" -j "$jobs" >> "$log" 2>&1; then
    printf '%-10s built in %d s\n' "$1" "$(($(date +%s) - start))"
    built="$built$1 "
    return 0
  fi
  printf '%-10s build FAILED after %d s  %s\n' "$1" "$(($(date +%s) - start))" "$log"
  grep -E -A 12 '^FAILED:|CMake Error' "$log" | head -n 80
  failed=$((failed + 1))
  broken="$broken$1 "
  return 1
}

# suite NAME PRESET [JOBS]: the preset's tests, JOBS (default TEST_JOBS) at once.
suite() {
  n=$(ctest --preset "$2" -N ${TESTS:+-R "$TESTS"} 2> /dev/null | sed -n 's/^Total Tests: //p')
  printf '%-10s running %s, up to %d at once ...\n' "$1" "$(plural "${n:-0}" test)" "${3:-$test_jobs}"
  start=$(date +%s)
  ctest --preset "$2" -j "${3:-$test_jobs}" ${TESTS:+-R "$TESTS"} --output-junit "$logs/$1.xml" \
    > "$logs/$1.log" 2>&1
  status=$?
  sh tools/test-summary.sh suite "$1" "$(($(date +%s) - start))" "$status" "$logs/$1.log" \
    "$logs/$1.xml" || failed=$((failed + 1))
}

# run SUITE: builds what it needs and runs it.
run() {
  case $1 in
    unit | sound | setup | package | user) build default || return ;;
    sanitizer) build asan || return ;;
    threads) build tsan || return ;;
    fuzz) build fuzz || return ;;
    *) echo "run-suites: no suite $1" >&2; failed=$((failed + 1)); return ;;
  esac
  case $1 in
    unit)
      [ "${CHECK:-no}" = yes ] || { suite unit unit; return; }
      suite unit check
      long=$(ctest --preset unit -N -L '^long$' ${TESTS:+-R "$TESTS"} 2> /dev/null |
        sed -n 's/^Total Tests: //p')
      [ "${long:-0}" -eq 0 ] || printf '%-10s %s that wait out a long limit are left to make test\n' \
        unit "$(plural "$long" test)"
      ;;
    sanitizer) suite sanitizer sanitizer; suite sanitizer-sound sanitizer-sound ;;
    # Under the thread sanitizer a sound test takes a core of its own, or
    # what the server records drops out: JOBS of them at once.
    threads) suite threads threads; suite threads-sound threads-sound "$jobs" ;;
    # Each fuzz target takes a core.
    fuzz) suite fuzz fuzz "$jobs" ;;
    *) suite "$1" "$1" ;;
  esac
}

# The normal-user suite's inner report goes beside the others.
export TOETSRAP_TEST_LOGS="$logs"
for name in $suites; do run "$name"; done
sh tools/test-summary.sh total "$logs"/*.xml || failed=$((failed + 1))
[ "$failed" -eq 0 ]
