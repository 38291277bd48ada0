#!/usr/bin/env bash
# Proves the README's two commands on a fresh machine: makes a minimal Debian 12 with
# debootstrap, clones this checkout into it (inside a folder of mode 0700, as a root user's
# clone in /root or one in `mktemp -d` is), runs `bash scripts/run.sh` and then
# `bash scripts/test.sh` there as root, and reports each command's exit code, its time and
# its closing lines. The logs stay in the work folder.
#
#   bash scripts/fresh-check.sh [--dir DIR] [--only run|test] [--keep]
#
#   --dir DIR   the work folder (default /var/tmp/zemvo-fresh); the base system made by
#               debootstrap is kept there as base.tar.gz and reused, a new root is unpacked
#               from it for every check
#   --only X    run only the run command or only the test command
#   --keep      keep the root afterwards (it is removed otherwise)
#
# Needs root, debootstrap and the Debian mirror that apt uses here. The commands run in a
# mount and process namespace of their own (unshare), so everything they leave running ends
# with them. What is committed is what is checked: uncommitted changes are not cloned.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

work=/var/tmp/zemvo-fresh
only=
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) work=$2; shift 2 ;;
    --dir=*) work=${1#--dir=}; shift ;;
    --only) only=$2; shift 2 ;;
    --only=*) only=${1#--only=}; shift ;;
    --keep) keep=1; shift ;;
    *) echo "fresh-check: unknown option $1" >&2; exit 2 ;;
  esac
done
case "$only" in "" | run | test) ;; *) echo "fresh-check: --only takes run or test" >&2; exit 2 ;; esac

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-check: run as root (debootstrap, chroot and mounts need it)" >&2
  exit 2
fi
if ! command -v debootstrap >/dev/null; then
  apt-get install -y -q --no-install-recommends debootstrap >/dev/null
fi

mirror=${ZEMVO_FRESH_MIRROR:-http://deb.debian.org/debian}
security=${ZEMVO_FRESH_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
mkdir -p "$work"
base="$work/base.tar.gz"
if [ ! -s "$base" ]; then
  echo "== debootstrap: a minimal Debian 12 (minbase) into $work/base"
  rm -rf "$work/base"
  debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 || {
    tail -n 20 "$work/debootstrap.log"; exit 1
  }
  tar -C "$work/base" -czf "$base.new" . && mv "$base.new" "$base"
  rm -rf "$work/base"
fi

root="$work/root-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$root"
cleanup() {
  if [ "$keep" = 0 ]; then
    # The namespace's mounts went with it; nothing below the root is mounted any more.
    rm -rf --one-file-system "$root"
  else
    echo "kept: $root"
  fi
}
trap cleanup EXIT
tar -C "$root" -xzf "$base"

# The sources of a fresh Debian 12 install, and the host's name resolution.
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A chroot has no init: services that packages would start on install stay stopped (the
# tests start their own servers), as Debian's policy-rc.d convention for chroots says.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"

# The clone, in a folder that no other user can enter.
mkdir -m 0700 "$root/root/private"
git clone -q --no-hardlinks "$src" "$root/root/private/zemvo"
commit=$(git -C "$root/root/private/zemvo" rev-parse --short HEAD)
echo "== cloned $commit into /root/private/zemvo (mode 0700 folder) of $root"

# One command inside the new system, in namespaces of its own; prints its exit code.
inside() {
  local name=$1 command=$2 log="$work/$1.log" start end status
  start=$(date +%s)
  set +e
  # /dev of the host is bound whole: Xvfb, Wine and the sanitizers want the usual nodes.
  unshare --mount --pid --fork --kill-child /bin/bash -c '
      set -e
      root=$1; shift
      mount --make-rprivate /
      mount -t proc proc "$root/proc"
      mount -t sysfs sysfs "$root/sys"
      mount --rbind /dev "$root/dev"
      mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
      exec chroot "$root" /usr/bin/env -i HOME=/root \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 CI=true /bin/bash -c "cd /root/private/zemvo && $1" </dev/null
    ' inside "$root" "$command" >"$log" 2>&1
  status=$?
  set -e
  end=$(date +%s)
  printf '%s\t%s\t%s\n' "$name" "$status" "$((end - start))" >>"$work/report.tsv"
  echo "== $name: \`$command\` exit $status in $((end - start)) s; its last lines:"
  tail -n 8 "$log" | sed 's/^/   | /'
  return "$status"
}

: >"$work/report.tsv"
overall=0
if [ "$only" != test ]; then
  inside run "bash scripts/run.sh" || overall=1
fi
if [ "$only" != run ]; then
  inside test "bash scripts/test.sh" || overall=1
fi

echo "== report (commit $commit, logs in $work):"
while IFS=$'\t' read -r name status seconds; do
  printf '   %-5s exit %s  %dm%02ds\n' "$name" "$status" "$((seconds / 60))" "$((seconds % 60))"
done <"$work/report.tsv"
exit "$overall"
