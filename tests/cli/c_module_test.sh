#!/usr/bin/env bash
# The C module example, built against the installed headers with pkg-config,
# loads into the installed zel command; the same module built with stock Lua
# headers is refused before its opener runs.
set -u
build=$1
src=$2
lua_src=$3     # Lua's own sources, for the stock headers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=0 fail=0
unset LUA_INIT LUA_PATH LUA_CPATH

check() {   # name, expected, actual
    if [ "$2" == "$3" ]; then
        pass=$((pass + 1))
    else
        fail=$((fail + 1))
        printf 'FAIL %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
    fi
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null || { echo "install failed"; exit 1; }
zel=$work/prefix/bin/zel
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
mkdir -p "$work/ours" "$work/stock"
cc -Wall -Wextra -Werror -shared -fPIC $(pkg-config --cflags zel-lua) "$src/examples/counter_module.c" \
    -o "$work/ours/counter.so" || { echo "the example does not build"; exit 1; }

use='local counter = require "counter"
local a, b = counter.new(10, 5), counter.new()
print(a:next(), a:next(), b:next(), tostring(a), counter.total())'
out=$(cd "$work/ours" && "$zel" -e "$use" 2>&1)
check "module from ./?.so" "10	15	0	counter(20)	25" "$out"
out=$(LUA_CPATH="$work/ours/?.so" "$zel" -e "$use" 2>&1)
check "module from LUA_CPATH" "10	15	0	counter(20)	25" "$out"
out=$(cd "$work/ours" && "$zel" -e 'print(type(package.loadlib("./counter.so", "luaopen_counter")))' 2>&1)
check "loadlib of our module" "function" "$out"
out=$(cd "$work/ours" && "$zel" -e 'local c = require("counter").new() c.next(42)' 2>&1 | sed -n 2p)
check "checked argument" "(command line):1: bad argument #1 to 'next' (counter.Counter expected, got number)" "$out"

# Stock headers: Lua's own lua.h and luaconf.h, whose Debian form includes a
# header that only Debian's build writes.
mkdir -p "$work/stock-include"
cp "$lua_src"/src/lua.h "$lua_src"/src/luaconf.h "$lua_src"/src/lauxlib.h "$work/stock-include/"
echo '#define DEB_HOST_MULTIARCH "unused"' > "$work/stock-include/lua5.1-deb-multiarch.h"
cc -shared -fPIC -I"$work/stock-include" "$src/examples/counter_module.c" -o "$work/stock/counter.so" ||
    { echo "the example does not build with stock headers"; exit 1; }
refusal="./counter.so was not built with this engine's Lua headers (their pseudo-indices differ from stock Lua's); rebuild it with the headers of \`pkg-config --cflags zel-lua\`"
out=$(cd "$work/stock" && "$zel" -e "$use" 2>&1); rc=$?
check "stock module status" 1 $rc
check "stock module refused" "runtime error:
error loading module 'counter' from file './counter.so':
	$refusal" "$(printf '%s\n' "$out" | head -n 3)"
out=$(cd "$work/stock" && "$zel" -e 'print(package.loadlib("./counter.so", "luaopen_counter"))' 2>&1)
check "stock module through loadlib" "nil	$refusal	init" "$out"

echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
