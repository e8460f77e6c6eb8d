#!/bin/sh
# The README's `make run` and `make install` in a scratch copy of the tree,
# with the package manager replaced by a recorder (apt-get, dpkg-query, sudo,
# and id saying "not root"): they must ask for what playing needs and nothing
# the tests need, build no test, benchmark or tool; `make run` starts the
# program, `make install` stages it under DESTDIR.
# Usage: make-run-test.sh SOURCE_DIR. Exits 77 (skipped) outside a git checkout.
set -eu
src=$(cd "$1" && pwd)
fail() { echo "make-run-test: $*" >&2; exit 1; }
git -C "$src" rev-parse --git-dir > /dev/null 2>&1 || { echo "not a git checkout"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The tree as it stands, uncommitted files included, without build trees.
clone="$scratch/clone"
mkdir "$clone"
(cd "$src" && git ls-files -z --cached --others --exclude-standard |
  xargs -0 sh -c 'for f; do [ -f "$f" ] && printf "%s\0" "$f"; done' sh |
  xargs -0 tar -cf -) | tar -xf - -C "$clone"

bin="$scratch/bin"
asked="$scratch/asked"
mkdir "$bin"
: > "$asked"
cat > "$bin/apt-get" <<REC
#!/bin/sh
echo "apt-get \$*" >> '$asked'
REC
cat > "$bin/dpkg-query" <<'REC'
#!/bin/sh
exit 1
REC
cat > "$bin/sudo" <<REC
#!/bin/sh
echo sudo >> '$asked'
exec "\$@"
REC
cat > "$bin/id" <<'REC'
#!/bin/sh
[ "${1:-}" = -u ] && { echo 1000; exit 0; }
exec /usr/bin/id "$@"
REC
chmod +x "$bin"/*

# No terminal here, so the program, once built and started, says so.
(cd "$clone" && PATH="$bin:$PATH" make run < /dev/null > "$scratch/out" 2>&1) || true
grep -q "standard input and output must be a terminal" "$scratch/out" ||
  { cat "$scratch/out" >&2; fail "make run did not start the program"; }

requested=$(sed -n 's/^apt-get \(-o [^ ]* \)*install //p' "$asked" | tr ' ' '\n' | grep -v '^-' | grep . || true)
[ -n "$requested" ] || fail "nothing was asked of the package manager"
grep -q '^sudo$' "$asked" || fail "apt-get was not run through sudo by a user who is not root"
play=$(sh "$clone/tools/install-deps.sh" --list-play)
testing=$(sh "$clone/tools/install-deps.sh" --list-test)
for pkg in $requested; do
  case " $play " in *" $pkg "*) ;; *) fail "make run asked for $pkg, which playing does not need" ;; esac
  case " $testing " in *" $pkg "*) fail "make run asked for the test package $pkg" ;; esac
  case "$pkg" in *gtest* | *gmock* | *benchmark* | clang* | libclang* | tmux | *fuse* | e2fsprogs | dpkg-dev | man-db)
    fail "make run asked for $pkg, a tool of the tests" ;;
  esac
done
for pkg in g++ cmake ninja-build pkg-config libncurses-dev gettext; do
  echo "$requested" | grep -qx -- "$pkg" || fail "make run did not ask for $pkg"
done

[ -x "$clone/build-play/toetsrap" ] || fail "no program in build-play/"
[ -f "$clone/TOETSRAP.HS" ] || fail "make run did not hand out the starter table"
[ ! -e "$clone/build" ] || fail "make run configured the test build in build/"
grep -q '^TOETSRAP_TESTS:BOOL=OFF$' "$clone/build-play/CMakeCache.txt" || fail "tests are configured"
built=$(find "$clone/build-play" -type f -perm -u+x \
  \( -name '*_tests' -o -name '*_bench' -o -name '*_fuzz' -o -name screen_pictures -o -name 'toetsrap_faultfs' \))
[ -z "$built" ] || fail "make run built $built"
# The test tools name clang's runtime by what the release's apt offers: the
# unversioned package where there is one, else the one of the release's clang.
cat > "$bin/apt-cache" <<'REC'
#!/bin/sh
case "$*" in
  "policy libclang-rt-dev")
    [ -z "$UNVERSIONED" ] || printf 'libclang-rt-dev:\n  Installed: (none)\n  Candidate: 1:19.0-63\n' ;;
  "depends clang") printf 'clang\n  Depends: clang-19\n  Breaks: <clang-3.2>\n' ;;
esac
REC
chmod +x "$bin/apt-cache"
for expected in libclang-rt-dev:yes libclang-rt-19-dev:; do
  got=$(UNVERSIONED=${expected#*:} PATH="$bin:$PATH" sh "$clone/tools/install-deps.sh" --list-test |
    tr ' ' '\n' | grep '^libclang-rt' || true)
  [ "$got" = "${expected%%:*}" ] || fail "the clang runtime was '$got', not ${expected%%:*}"
done

echo "make-run-test: asked for $(echo $requested), built the program alone"

# `make install` too asks only for what playing needs, builds in build-play/
# alone, and stages its files under DESTDIR.
: > "$asked"
stage="$scratch/stage"
(cd "$clone" && PATH="$bin:$PATH" make install DESTDIR="$stage" PREFIX=/usr < /dev/null \
  > "$scratch/install.out" 2>&1) || { cat "$scratch/install.out" >&2; fail "make install failed"; }
for pkg in $(sed -n 's/^apt-get install //p' "$asked" | tr ' ' '\n' | grep -v '^-' | grep .); do
  case " $play " in *" $pkg "*) ;; *) fail "make install asked for $pkg, which playing does not need" ;; esac
done
[ ! -e "$clone/build" ] || fail "make install configured the test build in build/"
built=$(find "$clone/build-play" -type f -perm -u+x \
  \( -name '*_tests' -o -name '*_bench' -o -name '*_fuzz' -o -name screen_pictures \))
[ -z "$built" ] || fail "make install built $built"
[ -x "$stage/usr/bin/toetsrap" ] && [ -f "$stage/usr/share/toetsrap/TOETSRAP.HS" ] ||
  fail "make install did not stage the program and its starter table under DESTDIR"
echo "make-run-test: make install staged the program alone under DESTDIR"
