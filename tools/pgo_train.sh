#!/usr/bin/env bash
# The training run of a profile-guided build: runs an instrumented build's
# zel command and benchmark programs on a broad mix of work, so that no one
# kind of work decides the layout of the others' code: the VM (whole
# programs and small loops), listlpeg and LPeg, calls into the host and
# dictionaries, engine creation and start-up, templates, grammars and the
# DSL.  Each part runs a small, fixed amount of work (no timing decides how
# much), from the repository's own files only; one to two minutes.
#
#   tools/pgo_train.sh BUILD_DIR
#
# BUILD_DIR is a build configured with ZEL_PGO=generate; its programs write
# the profiles into its ZEL_PGO_DIR when they exit.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/pgo_train.sh BUILD_DIR}
zel=$build/bin/zel
[ -x "$zel" ] || { echo "pgo_train: no $zel" >&2; exit 1; }
profiles=$(sed -n 's/^ZEL_PGO_DIR:PATH=//p' "$build/CMakeCache.txt")
grep -qx 'ZEL_PGO:STRING=generate' "$build/CMakeCache.txt" && [ -n "$profiles" ] ||
    { echo "pgo_train: $build is not configured with ZEL_PGO=generate" >&2; exit 1; }
# Profiles add up over runs: each training starts from none.
rm -rf "$profiles"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Runs one program quietly; its output is shown when it fails.
run() {
    local t=$SECONDS
    if ! "$@" >"$log" 2>&1; then
        tail -n 20 "$log" >&2
        echo "pgo_train: failed: $*" >&2
        exit 1
    fi
    echo "pgo_train: $((SECONDS - t)) s: ${*#"$build"/}"
}

# The VM: each whole program once, each small loop once.
for i in 1 2 3 4 5 6 7 8 9 10; do
    run "$zel" bench/vm_programs.lua --case "$i"
done
for i in 1 2 3 4 5 6 7 8 9; do
    run "$zel" bench/vm_loop.lua --case "$i"
done
# listlpeg against LPeg, on strings and on lists.
run "$zel" bench/listlpeg_bench.lua 3 0.1
# The bridge: host method calls, the generic call, dictionaries.
run "$build/bench/bench_bridge_bench" 300000 3
# Engine creation, "dostring" round trips and the command's start-up.
run "$build/bench/bench_engine_bench" 1
# Templates, grammars and the DSL.
run "$zel" bench/lust2_page.lua 1
run "$zel" bench/codepeg2_bench.lua 40
run "$zel" bench/codepeg2_lua.lua 600 1
run "$zel" bench/dsl_parse.lua 40
# The Lua tests: every module's paths, the less travelled ones too.  A
# failing test fails the training (it would train on a broken build).
for t in tests/lua/*/test_*.lua; do
    LUA_PATH="$PWD/?.lua" LUA_CPATH="" ZEL_BUILD_DIR="$build" run "$zel" "$t"
done
