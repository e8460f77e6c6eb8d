#!/bin/sh
# The suites' runner and its summary on real CTest reports: a scratch CTest
# project whose tests pass, fail, skip as gtest does and as a script does
# (exit 77), skip or are made again for a machine too busy to tell, and print
# a note; then the runner itself on the build's tests through a scratch tree
# whose presets lead there: one test, a filter that matches none, and a tree
# with no tests. Usage: runner-test.sh SOURCE_DIR BUILD_DIR
set -eu
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
fail() { echo "runner-test: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir "$scratch/project"
cat > "$scratch/project/CMakeLists.txt" << 'EOF'
cmake_minimum_required(VERSION 3.25)
project(runner_fixture NONE)
enable_testing()
function(case name text status)
  add_test(NAME ${name} COMMAND sh -c "printf '%b' \"\$TEXT_${text}\"; exit ${status}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
case(Passes Passes 0)
case(Sound/Retakes Retakes 0)
case(Fails Fails 1)
case(SkipsLikeGtest SkipsLikeGtest 0)
case(SkipsLikeGtestToo SkipsLikeGtest 0)
case(SkipsBusy SkipsBusy 0)
case(SkipsLikeAScript SkipsLikeAScript 77)
EOF
export TEXT_Passes='all well\nnote: lintian: I: a note\n'
export TEXT_Retakes='Retaken: take 1 of 3, the machine was too busy to tell: 40 ms held up (it failed at a.cpp:9)\n'
export TEXT_Fails='what went wrong <here> & "there"\n'
export TEXT_SkipsLikeGtest='[ RUN      ] X.Y\nx.cpp:1: Skipped\nno FUSE here\n[  SKIPPED ] X.Y (0 ms)\n'
export TEXT_SkipsBusy='x.cpp:2: Skipped\nthe machine was too busy to tell in 3 takes: 50 ms held up\n[  SKIPPED ] X.Z\n'
export TEXT_SkipsLikeAScript='some output\nnot root here\n'
cmake -S "$scratch/project" -B "$scratch/project/build" > /dev/null
ctest --test-dir "$scratch/project/build" --output-junit "$scratch/fixture.xml" > "$scratch/fixture.log" 2>&1 &&
  fail "ctest passed a run with a failing test"

status=0
line=$(sh "$src/tools/test-summary.sh" suite fixture 3 8 "$scratch/fixture.log" "$scratch/fixture.xml") ||
  status=$?
[ "$status" -ne 0 ] || fail "a suite with a failed test passed"
echo "$line" | grep -q '^fixture    2 passed, 1 failed, 4 skipped in 3 s ' || fail "the suite's line: $line"
echo "$line" | grep -q '^    Fails FAILED' || fail "the failure is not named: $line"
echo "$line" | grep -qF 'what went wrong <here> & "there"' || fail "the failure's output is not shown whole: $line"

status=0
total=$(sh "$src/tools/test-summary.sh" total "$scratch/fixture.xml") || status=$?
[ "$status" -ne 0 ] || fail "the totals passed a failed test"
expect() { printf '%s\n' "$total" | grep -Eq "$1" || fail "the summary lacks /$1/:
$total"; }
expect '^skipped, by reason:$'
expect '^ +2  no FUSE here$'
expect '^ +1  not root here$'
expect '^skipped, the machine too busy to tell in every take, by reason:$'
expect '^ +1  the machine was too busy to tell in 3 takes: 50 ms held up$'
expect '^ +1  take 1 of 3, the machine was too busy to tell: 40 ms held up \(it failed at a.cpp:9\)  \(Sound/Retakes\)$'
expect '^    lintian: I: a note$'
expect '^total: 2 passed, 1 failed, 4 skipped$'
# The busy skip is not among the skips of a part missing.
[ "$(printf '%s\n' "$total" | sed -n '/^skipped, by reason/,/^skipped, the machine/p' | grep -c 'too busy')" -eq 1 ] ||
  fail "a busy machine's skip is listed with the parts missing"

# No report, or none with a test: the run fails.
sh "$src/tools/test-summary.sh" suite gone 0 8 "$scratch/fixture.log" "$scratch/none.xml" > /dev/null &&
  fail "a suite that ran no test passed"
sh "$src/tools/test-summary.sh" total "$scratch/none.xml" > "$scratch/out" && fail "a run of no test passed"
grep -q '^no test ran' "$scratch/out" || fail "a run of no test does not say so"

# The runner through presets of a scratch tree whose build/ takes in the build's tests.
runner() {
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree/build"
  cp "$src/CMakePresets.json" "$scratch/tree/"
  ln -s "$src/tools" "$scratch/tree/tools"
  [ "$1" = empty ] || {
    echo "subdirs(\"$build\")" > "$scratch/tree/build/CTestTestfile.cmake"
    cp "$build/CTestCustom.cmake" "$scratch/tree/build/"
  }
  shift
  env SUITES=unit BUILD=no LOGS="$scratch/logs" "$@" sh "$scratch/tree/tools/run-suites.sh" > "$scratch/out" 2>&1
}
one=$(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: \(BestTimesFileTest\.[^ ]*\)$/\1/p' | head -n 1)
[ -n "$one" ] || fail "no BestTimesFileTest in $build"
runner tests TESTS="^$one\$" || { cat "$scratch/out"; fail "the runner failed on one test"; }
grep -q '^unit       running 1 test, ' "$scratch/out" || fail "not 'running 1 test': $(cat "$scratch/out")"
grep -q '^total: 1 passed, 0 failed, 0 skipped$' "$scratch/out" || fail "totals: $(cat "$scratch/out")"
runner tests TESTS='^NoSuchTest\.Misspelt$' && fail "the runner passed a filter that matches no test"
grep -q '^no test ran' "$scratch/out" || fail "a filter that matches none: $(cat "$scratch/out")"
runner empty && fail "the runner passed a tree with no tests (built or cleaned away)"
grep -q 'ran no test' "$scratch/out" || fail "a tree with no tests: $(cat "$scratch/out")"
echo "runner-test: passed"
