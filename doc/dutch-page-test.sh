#!/bin/sh
# The Dutch manual page splits no word at a line's end: groff has hyphenation
# patterns for English but none for Dutch, and the English ones break Dutch
# words where no Dutch reader would (standaardfoutu-itvoer). The page as
# groff sets it must be the page set with hyphenation off, at every width.
# Usage: dutch-page-test.sh PAGE
set -eu
page=$1
command -v groff > /dev/null || { echo "dutch-page-test: skipped: groff is not installed"; exit 77; }
for width in 60 70 80 100; do
  set=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou -rLL=${width}n "$page" 2> /dev/null)
  unhyphenated=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou -rLL=${width}n -rHY=0 "$page" 2> /dev/null)
  if [ "$set" != "$unhyphenated" ]; then
    echo "dutch-page-test: at $width columns the page splits words by English rules:" >&2
    printf '%s\n' "$set" | grep -E '[[:alpha:]]‐$' >&2 || true
    exit 1
  fi
done
echo "dutch-page-test: passed"
