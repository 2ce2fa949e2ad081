#!/usr/bin/env bash
# The C module example, built against the installed headers with pkg-config,
# loads into the installed zel command; wrong headers never crash: the same
# module built with stock Lua headers (and Debian's own lua5.1 modules) is
# refused before its opener runs, one whose tag is hidden is refused saying
# so, a module built for the engine fails to load into a stock Lua, a host
# built with stock headers stops at its first call.  One LPeg: a second copy
# of a built-in module is refused.  The standard streams have their file
# descriptors.
set -u
build=$1
src=$2
lua_src=$3     # Lua's own sources, for the stock headers
lpeg_src=$4    # LPeg's, for a second copy built for the engine
extra=${5:-}   # flags of a sanitizer build, which a host program must share
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=0 fail=0
unset LUA_INIT LUA_PATH LUA_CPATH

. "$(dirname "$0")/../check.sh"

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
# One engine in the process: a command that carries the engine maps no
# library of it, not even for a module linked with the library; any other
# maps the one it was linked with.
mkdir -p "$work/linked"
cc -Wall -Wextra -Werror -shared -fPIC "$src/examples/counter_module.c" $(pkg-config --cflags --libs zel-lua) \
    -o "$work/linked/counter.so" || { echo "the example does not link with the library"; exit 1; }
engines='require "counter" local seen, n = {}, 0
for line in io.lines("/proc/self/maps") do
  local file = line:match("(/%S*libZelLuaImpl[^/]*)$")
  if file and not seen[file] then seen[file], n = true, n + 1 end
end
print(n)'
if readelf -d "$zel" | grep -q 'NEEDED.*libZelLuaImpl'; then libraries=1; else libraries=0; fi
out=$(cd "$work/linked" && "$zel" -e "$engines" 2>&1)
check "copies of the engine's library mapped with a module linked with it" "$libraries" "$out"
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
refusal="./counter.so was not built with this engine's Lua headers (their pseudo-indices differ from stock Lua's); install it for this engine with zel-luarocks, or rebuild it with the headers of \`pkg-config --cflags zel-lua\`"
out=$(cd "$work/stock" && "$zel" -e "$use" 2>&1); rc=$?
check "stock module status" 1 $rc
check "stock module refused" "runtime error:
error loading module 'counter' from file './counter.so':
	$refusal" "$(printf '%s\n' "$out" | head -n 3)"
out=$(cd "$work/stock" && "$zel" -e 'print(package.loadlib("./counter.so", "luaopen_counter"))' 2>&1)
check "stock module through loadlib" "nil	$refusal	init" "$out"

not_a_crash() {   # name, status
    if [ "$2" -ne 0 ] && [ "$2" -lt 128 ]; then pass=$((pass + 1)); else
        fail=$((fail + 1)); echo "FAIL $1: status $2 (a failure with a message was expected, not success or a signal)"; fi
}

# A module whose tag the version script hides: refused, saying so.
mkdir -p "$work/hidden"
printf '{ global: luaopen_*; local: *; };\n' > "$work/hidden.map"
cc -shared -fPIC $(pkg-config --cflags zel-lua) "$src/examples/counter_module.c" -Wl,--version-script="$work/hidden.map" \
    -o "$work/hidden/counter.so" || { echo "the hidden-tag module does not build"; exit 1; }
out=$(cd "$work/hidden" && "$zel" -e "$use" 2>&1); rc=$?
check "hidden tag status" 1 $rc
check "hidden tag refused" "error loading module 'counter' from file './counter.so':
	./counter.so was built with this engine's Lua headers but hides the tag they define, zel_lua_module_abi (a version script or a visibility setting keeps it out of the object's dynamic symbols); export it, for example by naming it among the version script's global symbols" \
    "$(printf '%s\n' "$out" | sed -n 2,3p)"

# Debian's own lua5.1 modules, built with stock headers: refused, pointing
# to zel-luarocks.  (Set-up installs lua-filesystem.)
debian_lfs=$(ls /usr/lib/*/lua/5.1/lfs.so /usr/lib/lua/5.1/lfs.so 2>/dev/null | head -n 1)
if [ -n "$debian_lfs" ]; then
    out=$(LUA_CPATH="$(dirname "$debian_lfs")/?.so" "$zel" -e 'require "lfs"' 2>&1); rc=$?
    check "Debian's module status" 1 $rc
    contains "Debian's module refused" "$debian_lfs was not built with this engine's Lua headers (their pseudo-indices differ from stock Lua's); install it for this engine with zel-luarocks" "$out"
else
    echo "skipped: Debian's lua-filesystem is not installed (./setup.sh installs it)"
fi

# A module built for the engine, loaded into a stock Lua 5.1: a message, not
# a crash.  (Set-up installs lua5.1.)
if command -v lua5.1 >/dev/null; then
    out=$(cd "$work/ours" && lua5.1 -e 'require "counter"' 2>&1); rc=$?
    not_a_crash "engine module in lua5.1" $rc
    contains "engine module in lua5.1" "./counter.so: undefined symbol: zel_lua_needs_zel_engine" "$out"
else
    echo "skipped: lua5.1 is not installed (./setup.sh installs it)"
fi

# A host compiled with stock Lua headers and linked with the library stops
# at its first call, saying why; with zel_lua.h after a stock lua.h it does
# not compile.
cp "$lua_src"/src/lualib.h "$work/stock-include/"
cat > "$work/stock_host.c" <<'C'
#include <stdio.h>
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
int main(void) {
    lua_State *L = luaL_newstate();
    if (!L) { fprintf(stderr, "stock host: cannot create state\n"); return 1; }
    luaL_openlibs(L);
    lua_getglobal(L, "print");
    lua_pushstring(L, "no check stopped this host");
    lua_call(L, 1, 0);
    lua_close(L);
    return 0;
}
C
libdir=$(pkg-config --variable=libdir zel-lua)
cc $extra -I"$work/stock-include" "$work/stock_host.c" -L"$libdir" -lZelLuaImpl -lzelhost -o "$work/stock_host" ||
    { echo "the stock host does not build"; exit 1; }
out=$(LD_LIBRARY_PATH=$libdir "$work/stock_host" 2>&1); rc=$?
not_a_crash "stock host" $rc
check "stock host stops" "$work/stock_host: compiled with stock Lua headers, whose pseudo-indices differ from this engine's (libZelLuaImpl): it would crash on its first use of one, so no Lua state is made; compile it with the headers of \`pkg-config --cflags zel-lua\`
stock host: cannot create state" "$out"
printf '#include "lua.h"\n#include "zel_lua.h"\nint main(void) { return 0; }\n' > "$work/mixed.c"
out=$(cc -I"$work/stock-include" $(pkg-config --cflags zel-lua) -c "$work/mixed.c" -o "$work/mixed.o" 2>&1); rc=$?
check "stock lua.h before zel_lua.h status" 1 $rc
contains "stock lua.h before zel_lua.h" "lua.h is not this engine's but a stock Lua's" "$out"

# One LPeg: LPeg built for the engine, on package.cpath, is not a second
# LPeg.  require gives the built-in one, loadlib refuses the copy, and with
# the built-in one taken out of package.preload, require refuses it too;
# nothing crashes when the engine closes.
mkdir -p "$work/shadow"
cc -O1 -shared -fPIC $(pkg-config --cflags zel-lua) "$lpeg_src"/lp*.c -o "$work/shadow/lpeg.so" 2>"$work/lpeg.log" ||
    { cat "$work/lpeg.log"; echo "LPeg does not build for the engine"; exit 1; }
copy="$work/shadow/lpeg.so holds another copy of the module 'lpeg', which is built into this engine, and is refused: two copies would share the built-in one's registry entries; require \"lpeg\" gives the built-in one"
out=$(LUA_CPATH="$work/shadow/?.so" "$zel" -e '
local lpeg = require "lpeg"
local p = lpeg.C(lpeg.R"az"^1) * lpeg.P"!"
print(lpeg.match(p, "hello!"), package.loadlib("'"$work/shadow/lpeg.so"'", "luaopen_lpeg"))
print(require("re").match("abc", "{%a+}"))
for i = 1, 1000 do p = p + lpeg.P(tostring(i)) end' 2>&1); rc=$?
check "external lpeg beside the built-in" "hello	nil	$copy	init
abc" "$out"
check "external lpeg: closing" 0 $rc
out=$(LUA_CPATH="$work/shadow/?.so" "$zel" -e 'package.preload.lpeg = nil; local p = require("re").compile("{%a+}"); require "lpeg"' 2>&1); rc=$?
not_a_crash "external lpeg through require" $rc
contains "external lpeg through require" "error loading module 'lpeg' from file '$work/shadow/lpeg.so':
	$copy" "$out"
# Any other module shadowing a built-in one: a C module named listlpeg and a
# Lua file named re.
cc -shared -fPIC $(pkg-config --cflags zel-lua) -Dluaopen_zel_probe=luaopen_listlpeg \
    "$src/tests/rocks/zel_probe/zel_probe.c" -o "$work/shadow/listlpeg.so"
echo 'return "the shadowing re.lua"' > "$work/shadow/re.lua"
out=$(cd "$work/shadow" && "$zel" -e '
print(type(require("re").compile), type(require("listlpeg").match), package.loadlib("./listlpeg.so", "luaopen_listlpeg"))' 2>&1)
check "other built-ins shadowed" "function	function	nil	./listlpeg.so holds another copy of the module 'listlpeg', which is built into this engine, and is refused: two copies would share the built-in one's registry entries; require \"listlpeg\" gives the built-in one	init" "$out"

# The standard streams are the process's own, with their descriptors.
cc -shared -fPIC $(pkg-config --cflags zel-lua) "$src/tests/rocks/zel_probe/zel_probe.c" -o "$work/ours/zel_probe.so"
out=$(cd "$work/ours" && "$zel" -e 'local p = require "zel_probe"
print(p.fileno(io.stdout), p.fileno(io.stderr), p.fileno(io.stdin), p.isatty(io.stdout))' </dev/null 2>/dev/null | cat)
check "standard streams' descriptors" "1	2	0	false" "$out"

echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
