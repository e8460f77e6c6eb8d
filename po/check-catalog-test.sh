#!/bin/sh
# The build's check of a catalog, tried on spoilt copies of po/nl.po: a
# message without its translation, one only guessed (fuzzy), and one whose
# format lost its %s each fail it, naming the fault; the catalog as it is
# passes. Usage: check-catalog-test.sh SOURCE_DIR TEMPLATE MSGMERGE MSGFMT MSGATTRIB
set -u
source_dir=$1 template=$2 msgmerge=$3 msgfmt=$4 msgattrib=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-catalog-test: $*" >&2; exit 1; }

# check PO: runs the build's check on it; its output in $scratch/out.
check() {
  cmake -DMSGMERGE="$msgmerge" -DMSGFMT="$msgfmt" -DMSGATTRIB="$msgattrib" -DSOURCE="$1" \
    -DTEMPLATE="$template" \
    -DMERGED="$scratch/merged.po" -DCATALOG="$scratch/nl/toetsrap.mo" \
    -P "$source_dir/po/check-catalog.cmake" > "$scratch/out" 2>&1
}
check "$source_dir/po/nl.po" || { cat "$scratch/out"; fail "po/nl.po fails the check"; }
[ -s "$scratch/nl/toetsrap.mo" ] || fail "the check of po/nl.po made no catalog"

# spoil NAME SED SAYS: a copy of po/nl.po changed by SED must fail, saying SAYS.
spoil() {
  rm -f "$scratch/nl/toetsrap.mo"
  sed "$2" "$source_dir/po/nl.po" > "$scratch/$1.po"
  cmp -s "$scratch/$1.po" "$source_dir/po/nl.po" && fail "$1: the copy did not change"
  if check "$scratch/$1.po"; then fail "$1: the check passed"; fi
  grep -q "$3" "$scratch/out" || { cat "$scratch/out"; fail "$1: the check did not say '$3'"; }
  [ ! -e "$scratch/nl/toetsrap.mo" ] || fail "$1: a catalog was made"
}
spoil untranslated 's/^msgstr "onbekend argument .*/msgstr ""/' "unknown argument"
spoil fuzzy '/^msgid "unknown argument/i #, fuzzy' "unknown argument"
spoil format "s/^msgstr \"onbekend argument '%s'/msgstr \"onbekend argument/" "format"
echo "check-catalog-test: passed"
