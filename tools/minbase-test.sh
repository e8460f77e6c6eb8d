#!/bin/sh
# The README's two commands on the barest Debian of a release: debootstrap
# makes a minbase system (with git, make, ca-certificates and sudo, as a
# newcomer starts) in a scratch folder, the tree goes in as a fresh git
# checkout, and `make run` then `make test` run there twice, each in a copy
# of its own: as root, and as a normal user in the sudo group. Each run gets
# its own mount namespace and root, so nothing it mounts is seen outside and
# nothing is left when it ends. Run by hand before a release:
# `make test-fresh RELEASE=trixie`.
# Usage: minbase-test.sh RELEASE SOURCE_DIR WORK_DIR LOG_DIR, RELEASE a name
# debootstrap knows (bookworm, trixie, testing); each run's whole output goes
# to LOG_DIR/minbase-RELEASE-as-root.log and -as-user.log. Exits 77 with its
# reason on the last line where it cannot run: not root, no debootstrap, no
# mirror, or inside a minbase system of its own making (so it never recurses).
# Environment: JOBS.
set -eu
marker=/etc/toetsrap-minbase
skip() { echo "$*"; exit 77; }
fail() { echo "minbase-test: $*" >&2; exit 1; }
[ ! -e "$marker" ] || skip "already inside a minbase system made by this check"
[ $# -eq 4 ] && echo "$1" | grep -qx '[a-z][a-z0-9-]*' ||
  { echo "usage: $0 RELEASE SOURCE_DIR WORK_DIR LOG_DIR" >&2; exit 2; }
release=$1
src=$(cd "$2" && pwd)
work=$3
mkdir -p "$4"
logs=$(cd "$4" && pwd)

[ "$(id -u)" -eq 0 ] || skip "making a minbase system needs root (debootstrap, chroot)"
command -v debootstrap > /dev/null || skip "debootstrap is not installed"
unshare -m true 2> /dev/null || skip "a private mount namespace is refused here"

# The host's own mirror, as apt knows it (deb822 sources or the one-line list).
mirror=$({
  sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources
  sed -n 's/^deb  *\(\[[^]]*\]  *\)\{0,1\}\([^ ]*\).*/\2/p' /etc/apt/sources.list \
    /etc/apt/sources.list.d/*.list
} 2> /dev/null | grep -v security | head -n 1 || true)
[ -n "$mirror" ] || skip "apt names no Debian mirror here"

# Mount points are private to each run, but a stray one must never be removed through.
mounted_under() { grep -q " $1[/ ]" /proc/self/mountinfo; }
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
trap 'mounted_under "$work" || rm -rf "$work"' EXIT

start=$(date +%s)
if ! debootstrap --variant=minbase --include=git,make,ca-certificates,sudo "$release" \
  "$work/base" "$mirror" > "$work/debootstrap.log" 2>&1; then
  tail -n 5 "$work/debootstrap.log"
  skip "debootstrap could not make a $release system from $mirror (see above)"
fi
echo "minbase-test: made a minbase $release system from $mirror in $(($(date +%s) - start)) s"
touch "$work/base$marker"
cp /etc/resolv.conf "$work/base/etc/resolv.conf" 2> /dev/null || true
# A testing mirror's Release file may have outlived its Valid-Until; only this
# system's apt is told to take it, never the user's.
if ! out=$(chroot "$work/base" apt-get update -qq 2>&1); then
  if echo "$out" | grep -q 'is no longer valid\|expired'; then
    echo 'Acquire::Check-Valid-Until "false";' > "$work/base/etc/apt/apt.conf.d/99toetsrap-minbase"
    echo "minbase-test: the mirror's $release Release file has expired; this system's apt takes it"
  else
    echo "$out" | tail -n 5
    skip "apt-get update fails on the new $release system (see above)"
  fi
fi
# A booted system has it (systemd-tmpfiles makes it); fusermount3 unmounts through it.
ln -sf ../proc/self/mounts "$work/base/etc/mtab"
# A normal user in the sudo group; sudo asks no password, as nobody is there to type it.
chroot "$work/base" useradd -m -s /bin/sh -G sudo newcomer
echo "newcomer ALL=(ALL:ALL) NOPASSWD: ALL" > "$work/base/etc/sudoers.d/newcomer"
chmod 0440 "$work/base/etc/sudoers.d/newcomer"

# The tree as it stands, uncommitted files included, without build trees.
tar_tree() {
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 sh -c 'for f; do [ -f "$f" ] && printf "%s\0" "$f"; done' sh |
    xargs -0 tar -cf -)
}

installed() { chroot "$1" dpkg-query -W -f '${db:Status-Abbrev}\n' | grep -c '^ii'; }

# inside ROOT USER COMMAND: COMMAND as USER in ROOT, with its own mounts.
inside() {
  # pivot_root rather than chroot: a chrooted process may not make a user
  # namespace, and the normal user's tests use one.
  # Its own process namespace too: whatever a run leaves going ends with it.
  unshare -m -p -f --propagation private sh -c '
    set -e
    r=$1
    mount --bind "$r" "$r"
    mount -t proc proc "$r/proc"
    mount -t sysfs sys "$r/sys"
    # A /dev of its own, as udev makes it on Debian: /dev/fuse open to all.
    mount -t tmpfs -o mode=0755,nosuid devtmp "$r/dev"
    for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0 fuse:10:229; do
      n=${node%%:*} numbers=${node#*:}
      mknod -m 0666 "$r/dev/$n" c "${numbers%:*}" "${numbers#*:}"
    done
    mkdir "$r/dev/pts" "$r/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$r/dev/pts"
    ln -s pts/ptmx "$r/dev/ptmx"
    ln -s /proc/self/fd "$r/dev/fd"
    ln -s /proc/self/fd/0 "$r/dev/stdin"
    ln -s /proc/self/fd/1 "$r/dev/stdout"
    ln -s /proc/self/fd/2 "$r/dev/stderr"
    mount -t tmpfs -o mode=1777 shm "$r/dev/shm"
    mount -t tmpfs -o mode=1777 tmpfs "$r/tmp"
    mount -t tmpfs tmpfs "$r/run"
    mkdir -p "$r/run/sudo" "$r/.old-root"
    cd "$r"
    pivot_root . .old-root
    umount -l /.old-root
    rmdir /.old-root
    exec runuser -l "$2" -c "$3"
  ' sh "$@"
}

# run_in NAME USER HOME: `make run`, then `make test`, in a fresh copy of the base as USER.
run_in() {
  root="$work/$1"
  log="$logs/minbase-$release-$1.log"
  cp -a "$work/base" "$root"
  mkdir "$root$3/toetsrap"
  tar_tree | tar -xf - -C "$root$3/toetsrap"
  chroot "$root" sh -c "cd $3/toetsrap && git init -q && git add -A &&
    git -c user.name=newcomer -c user.email=newcomer@example.org commit -qm tree &&
    chown -R $2: $3/toetsrap"
  jobs=${JOBS:-$(nproc)}
  before=$(installed "$root")
  begin=$(date +%s)
  # No terminal here: the program, once built and started, says so and ends.
  inside "$root" "$2" "cd toetsrap && JOBS=$jobs make run < /dev/null" > "$log" 2>&1 || true
  seconds=$(($(date +%s) - begin))
  played=$(installed "$root")
  if grep -q "standard input and output must be a terminal" "$log"; then
    echo "minbase-test: $release as $2: make run: $((played - before)) packages installed," \
      "the program started after $seconds s"
  else
    echo "minbase-test: $release as $2: make run did not start the program"
    tail -n 40 "$log" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
  begin=$(date +%s)
  status=0
  inside "$root" "$2" "cd toetsrap && JOBS=$jobs make test" >> "$log" 2>&1 || status=$?
  minutes=$(awk -v s=$(($(date +%s) - begin)) 'BEGIN { printf "%.1f", s / 60 }')
  after=$(installed "$root")
  totals=$(grep '^total:' "$log" | tail -n 1)
  trees=$(du -scm "$root$3"/toetsrap/build* 2> /dev/null | tail -n 1 | cut -f 1)
  echo "minbase-test: $release as $2: make test: $((after - played)) packages more, $minutes min," \
    "build trees ${trees:-0} MB, ${totals:-no total}"
  if [ "$status" -ne 0 ]; then
    # From the first build on: the package manager's lines before it say little.
    sed -n '/ building /,$p' "$log" | tail -n 100 | sed 's/^/    /'
    failures=$((failures + 1))
  fi
  rm -rf "$root"
}

failures=0
run_in as-root root /root
run_in as-user newcomer /home/newcomer
[ "$failures" -eq 0 ] || fail "the README's commands failed on the minbase $release system ($failures times)"
echo "minbase-test: $release passed"
