#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# Builds and tests the project on Debian 13 (trixie: GEGL 0.4.62, GIMP 3.0,
# GCC 14, Clang 19) in a chroot, whatever release the host runs. Needs root
# (mount and chroot) and debootstrap (scripts/install-deps.sh installs it).
#
# The chroot lives outside the clone, in MORVANE_D13_ROOT (default
# /var/tmp/morvane-debian13), and is made once: debootstrap (minbase) from
# the mirror the host's apt uses, then the packages of
# 'MORVANE_DEPS_RELEASE=trixie scripts/install-deps.sh --list' and the
# locales the tests use. A stamp file, written last, holds the hash of that
# list: a chroot without it, or with another hash, is made anew.
#
# For each run /proc, /sys, /dev and /dev/pts are bind-mounted into it and the
# clone read-only at /src; the build folders are in the chroot
# (/var/build/morvane), made anew by each run. Everything mounted is
# unmounted again, in reverse order, however the run ends.
#
#   default             GCC -Werror Release build and the whole ctest suite
#                       (the GIMP 3 tests among them)
#   MORVANE_D13_FULL=1  also Clang, ASan+UBSan and ThreadSanitizer, as
#                       scripts/test.sh does on the host
#
# MORVANE_D13_MIRROR names the mirror instead of apt's sources;
# MORVANE_JOBS the parallel jobs inside (default: the usable cores).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)

root=${MORVANE_D13_ROOT:-/var/tmp/morvane-debian13}
stamp_name=.morvane-debian13-complete
build_root=/var/build/morvane
locales=("de_DE.UTF-8 UTF-8")

say() { echo "== Debian 13 stage: $* ==" >&2; }
die() { echo "Debian 13 stage: $*" >&2; exit 1; }

case $root in
  /*/*) ;;
  *) die "MORVANE_D13_ROOT must be an absolute path below a folder of its own (not '$root')" ;;
esac
case $root/ in
  "$src"/*) die "MORVANE_D13_ROOT ($root) lies inside the clone; put it outside" ;;
esac

# --- What may run: root, mount rights, debootstrap -------------------------

[ "$(id -u)" -eq 0 ] ||
  die "needs root to mount into and enter its chroot (running as $(id -un));" \
      "run as root, or leave the stage out with MORVANE_D13=0"
command -v debootstrap >/dev/null ||
  die "debootstrap is missing (scripts/install-deps.sh installs it)"
command -v chroot >/dev/null && command -v mount >/dev/null && command -v findmnt >/dev/null ||
  die "chroot, mount and findmnt are needed (util-linux, coreutils)"

# --- The mirror the host's apt uses ----------------------------------------

# Prints the URI of the first apt source (deb822 .sources or one-line .list)
# that serves the host's own release, or of the first Debian one.
host_mirror() {
  local codename files=()
  codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
  shopt -s nullglob
  files=(/etc/apt/sources.list.d/*.sources)
  local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
  shopt -u nullglob
  {
    if [ ${#files[@]} -gt 0 ]; then
      awk -v RS= '
        { types = uris = suites = ""; enabled = "yes"
          n = split($0, line, "\n")
          for (i = 1; i <= n; i++) {
            if (line[i] ~ /^[ \t]*#/) continue
            if (match(line[i], /^[A-Za-z-]+:/)) {
              key = tolower(substr(line[i], 1, RLENGTH - 1))
              val = substr(line[i], RLENGTH + 1)
              if (key == "types") types = val
              else if (key == "uris") uris = val
              else if (key == "suites") suites = val
              else if (key == "enabled") enabled = val
            }
          }
          if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled !~ /no/) {
            split(uris, u, " "); ns = split(suites, s, " ")
            for (j = 1; j <= ns; j++) print s[j], u[1]
          }
        }' "${files[@]}"
    fi
    for f in "${lists[@]}"; do
      [ -r "$f" ] || continue
      sed -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" { print $3, $2 }'
    done
  } | awk -v want="$codename" '
      $1 == want && !own { own = $2 }
      $2 ~ /debian/ && $1 !~ /-(security|updates|backports)$/ && !any { any = $2 }
      END { if (own) print own; else if (any) print any }'
}

mirror=${MORVANE_D13_MIRROR:-$(host_mirror)}
[ -n "$mirror" ] ||
  die "found no Debian mirror in /etc/apt/sources.list or /etc/apt/sources.list.d/;" \
      "name one with MORVANE_D13_MIRROR"

# --- The package list and its hash -----------------------------------------

packages=$(MORVANE_DEPS_RELEASE=trixie ./scripts/install-deps.sh --list)
want_hash=$(printf '%s\n' "$packages" "${locales[@]}" | sha256sum | cut -d' ' -f1)

# --- Mounts, and what undoes them on every path ----------------------------

mounted=()
child=""

# Ends the process group still running in the chroot, then unmounts in
# reverse order.
cleanup() {
  local rc=$? i m
  trap - EXIT INT TERM
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
    kill -TERM -- "-$child" 2>/dev/null || true
    for i in 1 2 3 4 5 6 7 8 9 10; do
      kill -0 "$child" 2>/dev/null || break
      sleep 1
    done
    kill -KILL -- "-$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  for (( i = ${#mounted[@]} - 1; i >= 0; i-- )); do
    m=${mounted[i]}
    if ! umount "$m" 2>/dev/null; then
      sleep 1
      umount "$m" 2>/dev/null || { echo "Debian 13 stage: $m busy, detached lazily" >&2; umount -l "$m" || true; }
    fi
  done
  mounted=()
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

no_mount_rights() { # WHAT
  die "cannot bind-mount $1: the stage needs the right to mount (root outside" \
      "a restricted container); MORVANE_D13=0 leaves it out"
}

bind_mount() { # SOURCE TARGET [ro]
  local from=$1 to=$root$2
  mkdir -p "$to"
  mount --bind "$from" "$to" || no_mount_rights "$from on $to"
  mounted+=("$to")
  if [ "${3:-}" = ro ]; then
    mount -o remount,bind,ro "$to" || die "cannot make $to read-only"
  fi
}

mount_all() {
  bind_mount /proc /proc
  bind_mount /sys /sys
  bind_mount /dev /dev
  bind_mount /dev/pts /dev/pts
  cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
}

# Runs a command in a process group of its own, so that a signal to this
# script reaches the trap at once and the trap can end the whole group.
run_group() {
  local rc=0
  setsid "$@" &
  child=$!
  wait "$child" || rc=$?
  child=""
  return "$rc"
}

in_chroot() {
  run_group chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive CI="${CI:-}" "$@"
}

# Prints what is mounted at or below the chroot, deepest first.
mounts_below_root() {
  findmnt -rn -o TARGET | awk -v r="$root" 'index($0, r "/") == 1 || $0 == r' |
    awk '{ print length($0), $0 }' | sort -rn | cut -d' ' -f2- || true
}

# Mounts left by a run that was killed before its trap could run (this run
# holds the lock, so no live run uses them) are unmounted; anything that
# stays fails the run: nothing may be deleted or reused through a mount.
unmount_stale() {
  local m left
  while IFS= read -r m; do
    [ -n "$m" ] || continue
    say "unmounting $m, left by an earlier run"
    umount "$m" 2>/dev/null || umount -l "$m" || true
  done < <(mounts_below_root)
  left=$(mounts_below_root)
  [ -z "$left" ] || die "still mounted below $root (unmount them first):"$'\n'"$left"
}

# --- The chroot: reused when complete, else made anew ----------------------

make_chroot() {
  if [ -e "$root" ]; then
    say "chroot $root is incomplete or of another package list: made anew"
    rm -rf --one-file-system "$root"
  fi
  mkdir -p "$root"
  say "debootstrap trixie into $root from $mirror"
  run_group debootstrap --variant=minbase trixie "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    die "debootstrap failed; its log: $root.debootstrap.log"
  mount_all
  say "packages and locales (log: $root.apt.log)"
  # shellcheck disable=SC2086
  in_chroot sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends "$@"' \
    apt $packages >"$root.apt.log" 2>&1 ||
    { tail -30 "$root.apt.log" >&2; die "apt-get in the chroot failed; its log: $root.apt.log"; }
  local l
  for l in "${locales[@]}"; do
    grep -qx "$l" "$root/etc/locale.gen" 2>/dev/null || echo "$l" >>"$root/etc/locale.gen"
  done
  in_chroot locale-gen >>"$root.apt.log" 2>&1 || die "locale-gen failed; its log: $root.apt.log"
  echo "$want_hash" >"$root/$stamp_name"
}

mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
flock -n 9 || { say "waiting for another run that uses $root"; flock 9; }

# Mount rights first, before anything is made: a folder bound onto itself.
probe=$root.mount-probe
mkdir -p "$probe"
mount --bind "$probe" "$probe" 2>/dev/null || { rmdir "$probe"; no_mount_rights "$probe"; }
mounted+=("$probe")
umount "$probe"
mounted=()
rmdir "$probe"
unmount_stale

have_hash=$(cat "$root/$stamp_name" 2>/dev/null || true)
if [ "$have_hash" = "$want_hash" ]; then
  say "reusing the chroot in $root"
  mount_all
else
  make_chroot
fi
bind_mount "$src" /src ro
# Every run builds from scratch: a clone checked out anew is rebuilt whole
# anyway, and a file an older tree left in a build folder (GEGL tries every
# module below the folders it is given) cannot change the outcome.
rm -rf --one-file-system "${root:?}$build_root"

steps=(gcc)
if [ "${MORVANE_D13_FULL:-0}" = 1 ]; then
  steps+=(clang sanitize tsan)
fi
say "$(in_chroot sh -c '. /etc/os-release; echo "$PRETTY_NAME"'): ${steps[*]}"
in_chroot env MORVANE_BUILD_ROOT="$build_root" ${MORVANE_JOBS:+MORVANE_JOBS="$MORVANE_JOBS"} \
  /src/scripts/test-steps.sh "${steps[@]}"
say "passed (${SECONDS} s)"
