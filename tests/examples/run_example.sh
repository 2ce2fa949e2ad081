#!/usr/bin/env bash
# Runs an example script and compares what it prints with the expected text.
set -euo pipefail
zel=$1 script=$2 expected=$3
if ! out=$("$zel" "$script" 2>&1); then
    echo "$script failed:"; echo "$out"; exit 1
fi
if ! diff -u "$expected" <(printf '%s\n' "$out"); then
    echo "$script printed something else than $expected"; exit 1
fi
echo "1 passed, 0 failed"
