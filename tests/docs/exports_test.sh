#!/usr/bin/env bash
# Every symbol the library exports, other than the Lua 5.1 API declared in
# its Lua headers, is named in docs/engine.md: a function added to the C
# interface cannot go undocumented.  The openers and listings of the
# built-in Lua modules are documented by their pattern, luaopen_M and
# script_source_M.  Symbols the sanitizers and the compiler add are not
# ours and are left out.
set -euo pipefail
library=$1 lua_include=$2 page=$3
api=$(cat "$lua_include"/lua.h "$lua_include"/lauxlib.h "$lua_include"/lualib.h |
      grep -o '\b\(lua\|luaL\|luaopen\)_[A-Za-z_]*' | sort -u)
missing=()
count=0
while read -r name; do
    count=$((count + 1))
    # The sanitizers' and the compiler's own symbols (__odr_asan.lua_class).
    [[ $name == __* || ! $name =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] && continue
    grep -qx "$name" <<<"$api" && continue
    case $name in
        luaopen_*|script_source_*) grep -q 'luaopen_M' "$page" && grep -q 'script_source_M' "$page" && continue ;;
    esac
    grep -q "\b$name\b" "$page" || missing+=("$name")
done < <(nm -D --defined-only "$library" | awk '{print $3}' | sort -u)
if [ "$count" -eq 0 ]; then
    echo "no exported symbols read from $library"
    exit 1
fi
if [ "${#missing[@]}" -gt 0 ]; then
    echo "exported but not in docs/engine.md: ${missing[*]}"
    echo "0 passed, 1 failed"
    exit 1
fi
echo "1 passed, 0 failed"
