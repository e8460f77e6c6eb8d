#!/bin/sh
# The README's `make run`, `make install` and `make uninstall` in a scratch
# copy of the tree, with the package manager replaced by a recorder (apt-get,
# sudo, and id saying "not root"): what they ask apt for, as apt itself
# resolves it on an empty system, must hold what playing needs and nothing
# the tests need; they build the program alone, with Debian's hardening;
# `make run` starts it, `make install` stages it under DESTDIR and `make
# uninstall` leaves nothing of it. Debian's apt must also find every
# package of the full list, or an alternative of it, in this release.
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
# Asked whether anything is missing (-s), it says so.
cat > "$bin/apt-get" <<REC
#!/bin/sh
echo "apt-get \$*" >> '$asked'
case " \$* " in *" -s "*) echo "Inst cmake (3 Debian)" ;; esac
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

# Plain `make` says what there is to make, and does nothing else.
(cd "$clone" && PATH="$bin:$PATH" make > "$scratch/help" 2>&1) || fail "plain make failed"
for target in run check test install uninstall; do
  grep -q "^make $target " "$scratch/help" || fail "plain make does not name make $target: $(cat "$scratch/help")"
done
[ ! -s "$asked" ] && [ ! -e "$clone/build-play" ] || fail "plain make did more than print the targets"

# No terminal here, so the program, once built and started, says so.
(cd "$clone" && PATH="$bin:$PATH" make run < /dev/null > "$scratch/out" 2>&1) || true
grep -q "standard input and output must be a terminal" "$scratch/out" ||
  { cat "$scratch/out" >&2; fail "make run did not start the program"; }
grep -q '^sudo$' "$asked" || fail "apt-get was not run through sudo by a user who is not root"

# resolved OPTIONS...: what apt would install for the tree's list with
# OPTIONS on a system that has nothing installed.
: > "$scratch/status"
resolved() {
  (cd "$clone" && /usr/bin/apt-get -s -o Dir::State::status="$scratch/status" build-dep "$@" ./) \
    > "$scratch/resolved" 2>&1 || { cat "$scratch/resolved" >&2; fail "apt cannot resolve: build-dep $*"; }
  sed -n 's/^Inst \([^ ]*\).*/\1/p' "$scratch/resolved"
}
# asked_for WHAT: what the recorded install of `make WHAT` comes to.
asked_for() {
  line=$(grep ' build-dep ' "$asked" | grep -v ' -s ' | tail -n 1)
  [ -n "$line" ] || fail "make $1 asked the package manager for nothing"
  # shellcheck disable=SC2086  # the options as recorded
  resolved $(echo "${line#* build-dep }" | tr ' ' '\n' | grep -v -e '^-y$' -e '^-qq$' -e '^./$')
}
plays() {
  for pkg in $1; do
    case "$pkg" in *gtest* | *gmock* | *benchmark* | clang* | libclang* | tmux | screen | *fuse* | \
      lintian | debhelper | ccache | man-db | debootstrap | libxml2-utils | pulseaudio* | pipewire* | \
      wireplumber | xvfb | xterm | xdotool | xclip | rxvt-unicode | stterm | xfce4-terminal | locales)
      fail "make $2 asks for $pkg, a tool of the tests or of the package's build" ;;
    esac
  done
  for pkg in build-essential g++ cmake ninja-build pkgconf gettext libncurses-dev libasound2-dev; do
    echo "$1" | grep -qx -- "$pkg" || fail "make $2 does not ask for $pkg"
  done
}
requested=$(asked_for run)
plays "$requested" run
full=$(resolved)
echo "$full" | grep -q '^libclang-rt' || fail "the full list brings no clang runtime here"

[ -x "$clone/build-play/toetsrap" ] || fail "no program in build-play/"
[ -f "$clone/TOETSRAP.HS" ] || fail "make run did not hand out the starter table"
[ ! -e "$clone/build" ] || fail "make run configured the test build in build/"
grep -q '^TOETSRAP_TESTS:BOOL=OFF$' "$clone/build-play/CMakeCache.txt" || fail "tests are configured"
built=$(find "$clone/build-play" -type f -perm -u+x \
  \( -name '*_tests' -o -name '*_bench' -o -name '*_fuzz' -o -name screen_pictures -o -name 'toetsrap_faultfs' \))
[ -z "$built" ] || fail "make run built $built"
machine=$(find "$clone/build-play" -name 'libtoetsrap_virtual_machine*')
[ -z "$machine" ] || fail "make run built the tests' virtual machine: $machine"
sh "$src/tools/hardening-check.sh" "$clone/build-play/toetsrap" ||
  fail "make run's program is not built with Debian's hardening"
echo "make-run-test: asked for what comes to $(echo "$requested" | wc -l) packages on an empty" \
  "system ($(echo "$full" | wc -l) for the tests), built the program alone, hardened"

# `make install` too asks only for what playing needs, builds in build-play/
# alone, and stages its files under DESTDIR.
: > "$asked"
stage="$scratch/stage"
(cd "$clone" && PATH="$bin:$PATH" make install DESTDIR="$stage" PREFIX=/usr < /dev/null \
  > "$scratch/install.out" 2>&1) || { cat "$scratch/install.out" >&2; fail "make install failed"; }
plays "$(asked_for install)" install
[ ! -e "$clone/build" ] || fail "make install configured the test build in build/"
built=$(find "$clone/build-play" -type f -perm -u+x \
  \( -name '*_tests' -o -name '*_bench' -o -name '*_fuzz' -o -name screen_pictures \))
[ -z "$built" ] || fail "make install built $built"
[ -x "$stage/usr/bin/toetsrap" ] && [ -f "$stage/usr/share/toetsrap/TOETSRAP.HS" ] ||
  fail "make install did not stage the program and its starter table under DESTDIR"
(cd "$clone" && PATH="$bin:$PATH" make uninstall > "$scratch/uninstall.out" 2>&1) ||
  { cat "$scratch/uninstall.out" >&2; fail "make uninstall failed"; }
left=$(find "$stage" -mindepth 1)
[ -z "$left" ] || fail "make uninstall left $left"
echo "make-run-test: make install staged the program alone under DESTDIR, make uninstall removed it"
