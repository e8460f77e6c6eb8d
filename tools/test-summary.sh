#!/bin/sh
# What CTest's JUnit reports (`ctest --output-junit`) do not add up by
# themselves: a suite's line with its counts and each failure in full, and at
# the end the skipped tests by reason (a machine too busy to tell apart from a
# part missing), the sound tests' retakes by reason, the notes and the totals.
# Usage: test-summary.sh suite NAME SECONDS CTEST_STATUS LOG REPORT
#        test-summary.sh total REPORT...
# A skip's reason is the line under gtest's "Skipped", else the test's last
# line (a script that exits 77); a line "note: ..." a test prints is a note; a
# report named *as-normal-user.xml holds what a normal user ran. The suite
# form fails when a test failed or none ran (unless TESTS, a filter, matched
# none there); the total form when a test failed or none ran at all.
set -eu

q() { xmllint --xpath "$1" "$2" 2> /dev/null || true; }
skipped='//testcase[starts-with(skipped/@message, "SKIP_") or @status="disabled"]'
failed='//testcase[not(@status="run") and not(starts-with(skipped/@message, "SKIP_")) and not(@status="disabled")]'
# each SET REPORT: the indices 1..N of SET's test cases.
each() { seq 1 "$(q "count($1)" "$2")"; }
out() { q "string(($1)[$2]/system-out)" "$3" | sed '${/^$/d}'; }

reason() {
  awk '
    found && /^\[  SKIPPED \]/ { exit }
    found { print; exit }
    /: Skipped$/ { found = 1 }
    NF { last = $0 }
    END { if (!found) print last }
  '
}

if [ "$1" = suite ]; then
  name=$2 seconds=$3 status=$4 log=$5 report=$6
  total=0
  [ ! -f "$report" ] || total=$(q 'count(//testcase)' "$report")
  if [ "${total:-0}" -eq 0 ]; then
    if [ -n "${TESTS:-}" ] && grep -q 'No tests were found' "$log"; then
      printf '%-10s no test matches TESTS=%s\n' "$name" "$TESTS"
      exit 0
    fi
    printf '%-10s ran no test  %s\n' "$name" "$log"
    tail -n 20 "$log" | sed 's/^/    /'
    exit 1
  fi
  passed=$(q 'count(//testcase[@status="run"])' "$report")
  skips=$(q "count($skipped)" "$report")
  fails=$((total - passed - skips))
  printf '%-10s %d passed, %d failed, %d skipped in %d s  %s\n' "$name" "$passed" "$fails" "$skips" \
    "$seconds" "$log"
  for i in $(each "$failed" "$report"); do
    printf '    %s FAILED after %s s:\n' "$(q "string(($failed)[$i]/@name)" "$report")" \
      "$(q "string(($failed)[$i]/@time)" "$report" | sed 's/\..*//')"
    out "$failed" "$i" "$report" | tail -n 150 | sed 's/^/      /'
  done
  if [ "$fails" -eq 0 ] && [ "$status" -ne 0 ]; then
    echo "    ctest itself failed (status $status):"
    tail -n 20 "$log" | sed 's/^/      /'
    exit 1
  fi
  [ "$fails" -eq 0 ]
  exit
fi

[ "$1" = total ] || { echo "usage: $0 suite NAME SECONDS STATUS LOG REPORT | total REPORT..." >&2; exit 2; }
shift
list=$(mktemp -d)
trap 'rm -rf "$list"' EXIT
: > "$list/skips"
: > "$list/busy"
: > "$list/retakes"
: > "$list/notes"
passed=0 fails=0 skips=0
for report; do
  [ -f "$report" ] || continue
  total=$(q 'count(//testcase)' "$report")
  [ "${total:-0}" -gt 0 ] || continue
  p=$(q 'count(//testcase[@status="run"])' "$report")
  s=$(q "count($skipped)" "$report")
  passed=$((passed + p)) skips=$((skips + s)) fails=$((fails + total - p - s))
  case $report in *as-normal-user.xml) by="as a normal user: " ;; *) by="" ;; esac
  for i in $(each "$skipped" "$report"); do
    why=$(out "$skipped" "$i" "$report" | reason)
    case $why in
      "the machine was too busy to tell"*) echo "$by$why" >> "$list/busy" ;;
      *) echo "$by${why:-no reason given}" >> "$list/skips" ;;
    esac
  done
  with='//testcase[contains(system-out, "Retaken: ") or contains(system-out, "note: ")]'
  for i in $(each "$with" "$report"); do
    text=$(out "$with" "$i" "$report")
    test=$(q "string(($with)[$i]/@name)" "$report")
    printf '%s\n' "$text" | awk -v test="$test" 'sub(/^Retaken: /, "") { print $0 "\t" test }' \
      >> "$list/retakes"
    printf '%s\n' "$text" | sed -n 's/^note: //p' >> "$list/notes"
  done
done

by_reason() { sort "$1" | uniq -c | sort -rn | awk '{ n = $1; sub(/^ *[0-9]+ /, ""); printf "    %5d  %s\n", n, $0 }'; }
if [ -s "$list/skips" ]; then
  echo "skipped, by reason:"
  by_reason "$list/skips"
  [ "$(id -u)" -eq 0 ] || echo "    (what needs root runs with: sudo make test)"
fi
if [ -s "$list/busy" ]; then
  echo "skipped, the machine too busy to tell in every take, by reason:"
  by_reason "$list/busy"
fi
if [ -s "$list/notes" ]; then
  echo "notes:"
  sed 's/^/    /' "$list/notes"
fi
if [ -s "$list/retakes" ]; then
  echo "made again, the machine too busy to judge the sound, by reason:"
  cut -f 1 "$list/retakes" | sort | uniq -c | sort -rn | while read -r n why; do
    tests=$(awk -F '\t' -v why="$why" '$1 == why { print $2 }' "$list/retakes" | sort -u | tr '\n' ' ')
    printf '    %5d  %s  (%s)\n' "$n" "$why" "${tests% }"
  done
fi
echo "total: $passed passed, $fails failed, $skips skipped"
if [ $((passed + fails + skips)) -eq 0 ]; then
  echo "no test ran${TESTS:+ (TESTS=$TESTS matches none)}"
  exit 1
fi
[ "$fails" -eq 0 ]
