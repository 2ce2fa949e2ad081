#!/usr/bin/env bash
# The fresh-machine test: makes a minimal Debian root with debootstrap, from
# the mirror this machine's own apt entries name, puts a clean clone of the
# repository in it and runs the README's two commands there, exactly as the
# README writes them.  A build that depends on what happens to be installed
# here fails in that root.  Then tests/fresh-machine/packages.sh makes the
# Debian packages there, installs them with apt-get and uses them.
#
#   tests/fresh-machine/run.sh [REPOSITORY [REVISION]]
#
# REPOSITORY defaults to the one holding this script, REVISION to its HEAD
# (committed work only: the clone is clean).  Needs root and debootstrap; it
# exits 77 without them.  ZEL_FRESH_KEEP=1 keeps the root for inspection.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=${1:-$(git -C "$here" rev-parse --show-toplevel)}
rev=${2:-HEAD}

say() { echo "fresh-machine: $*"; }
if [ "$(id -u)" != 0 ] || ! command -v debootstrap >/dev/null 2>&1; then
    say "skipped: needs root and debootstrap (apt-get install debootstrap)"
    exit 77
fi

# The suite and the mirror of this machine's Debian entries.
. /etc/os-release
suite=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    mirror=$(awk -v suite="$suite" '
        BEGIN { RS = ""; FS = "\n" }
        {
            uri = ""; ok = 0; deb = 0
            for (i = 1; i <= NF; i++) {
                if ($i ~ /^URIs:/)   { split(substr($i, 6), u, " "); uri = u[1] }
                if ($i ~ /^Suites:/) { n = split(substr($i, 8), s, " "); for (j = 1; j <= n; j++) if (s[j] == suite) ok = 1 }
                if ($i ~ /^Types:/ && $i ~ /(^|[ :])deb( |$)/) deb = 1
            }
            if (ok && deb && uri != "") { print uri; exit }
        }' "$f")
    [ -n "$mirror" ] && break
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror=$(awk -v suite="$suite" '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++; if ($2 ~ /^\[/) i++; if ($(i + 1) == suite) { print $i; exit } }' /etc/apt/sources.list)
fi
[ -n "$mirror" ] || { say "FAILED: no apt entry of this machine names the suite $suite"; exit 1; }

# The README's two commands: the first two sh blocks.
mapfile -t commands < <(git -C "$repo" show "$rev:README.md" | awk '
    /^```sh$/ { inblock = 1; next }
    /^```/    { if (inblock) { blocks++; inblock = 0 }; if (blocks == 2) exit; next }
    inblock && NF { print }')
if [ "${#commands[@]}" != 2 ]; then
    say "FAILED: the README does not begin with two one-line sh commands"; exit 1
fi

work=$(mktemp -d "${TMPDIR:-/var/tmp}/zel-fresh.XXXXXX")
root=$work/root
cleanup() {
    for m in dev/pts dev proc sys; do
        mountpoint -q "$root/$m" 2>/dev/null && umount -l "$root/$m"
    done
    if [ "${ZEL_FRESH_KEEP:-}" = 1 ]; then say "root kept in $root"; else rm -rf "$work"; fi
}
trap cleanup EXIT

start=$SECONDS
say "making a minimal $suite root"
if ! debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
    tail -n 20 "$work/debootstrap.log"; say "FAILED: debootstrap"; exit 1
fi
say "root made in $((SECONDS - start)) s"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"

git clone --quiet --no-hardlinks "$repo" "$root/root/zel"
git -C "$root/root/zel" checkout --quiet --detach "$rev"
say "testing $(git -C "$root/root/zel" log -1 --format='%h %s')"

passed=0 failed=0
for cmd in "${commands[@]}"; do
    say "running: $cmd"
    t=$SECONDS
    if chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            TERM=dumb LC_ALL=C /bin/bash -c "cd /root/zel && $cmd" >"$work/out.log" 2>&1; then
        passed=$((passed + 1)); tail -n 5 "$work/out.log"; say "ok in $((SECONDS - t)) s: $cmd"
    else
        failed=$((failed + 1)); tail -n 60 "$work/out.log"; say "FAILED: $cmd"
    fi
done
# The Debian packages, made, installed and used in the same root; after
# the README's commands, whose set-up installed what they need.
if [ "$failed" = 0 ]; then
    say "running: tests/fresh-machine/packages.sh"
    t=$SECONDS
    if chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            TERM=dumb LC_ALL=C /bin/bash -c "cd /root/zel && tests/fresh-machine/packages.sh" >"$work/out.log" 2>&1; then
        passed=$((passed + 1)); cat "$work/out.log"; say "ok in $((SECONDS - t)) s: the Debian packages"
    else
        failed=$((failed + 1)); tail -n 80 "$work/out.log"; say "FAILED: the Debian packages"
    fi
fi
say "took $((SECONDS - start)) s"
say "$passed passed, $failed failed"
[ "$failed" = 0 ]
