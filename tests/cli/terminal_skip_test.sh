#!/usr/bin/env bash
# Where tmux cannot open a terminal (here: /dev/pts hidden behind an empty
# tmpfs in a private mount namespace, as in a chroot without it), the
# terminal test must skip at once with a message instead of waiting out
# ctest's time-out.
set -u
here=$(cd "$(dirname "$0")" && pwd)
zel=$1
command -v tmux >/dev/null || { echo "tmux is missing: nothing to check"; exit 77; }
if ! unshare -m true 2>/dev/null; then
    echo "no private mount namespace here (needs root or user namespaces): skipped"
    exit 77
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
start=$(date +%s%N)
unshare -m sh -c 'mount -t tmpfs none /dev/pts && exec bash "$0" "$1"' "$here/terminal_test.sh" "$zel" >"$out" 2>&1
rc=$?
ms=$(( ($(date +%s%N) - start) / 1000000 ))
cat "$out"
fail=0
[ "$rc" = 77 ] || { echo "FAIL: status $rc, expected 77 (skipped)"; fail=1; }
grep -q 'skipped' "$out" || { echo "FAIL: no message saying the test is skipped"; fail=1; }
[ "$ms" -lt 5000 ] || { echo "FAIL: took $ms ms to skip"; fail=1; }
echo "skipped in $ms ms"
[ $fail = 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $fail
