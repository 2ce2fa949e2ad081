#!/usr/bin/env bash
# zel-luarocks, installed with the build into a fresh prefix, builds and
# installs rocks for the engine into a tree: the fixture C module rock of
# tests/rocks/zel_probe and two real rocks from Debian's source packages,
# LuaFileSystem and lua-cjson (set-up fetches them into .deps/rocks).  Each
# is then used from zel through the paths `zel-luarocks path` prints.  A rock
# whose sources are missing is skipped with a message; without LuaRocks the
# whole test is skipped.
set -u
build=$1 src=$2 rocks=$3
if ! command -v luarocks >/dev/null; then
    echo "skipped: LuaRocks is not installed (./setup.sh installs Debian's luarocks)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=0 fail=0
unset LUA_INIT LUA_PATH LUA_CPATH LUAROCKS_CONFIG LUAROCKS_CONFIG_5_1
export HOME=$work/home   # the user tree, ~/.luarocks, is the test's own
mkdir -p "$HOME"

. "$(dirname "$0")/../check.sh"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "install failed"; exit 1; }
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
export LD_LIBRARY_PATH=$prefix/$libdir
zel=$prefix/bin/zel
luarocks=$prefix/bin/zel-luarocks
tree=$work/tree

# make: builds the rock in the current folder, from its rockspec, and
# installs it into the tree: C modules in T/lib/zel-lua/5.1, Lua ones in
# T/share/zel-lua/5.1.
make_rock() {   # name, folder, rockspec
    if (cd "$2" && "$luarocks" make --tree "$tree" "$3") >"$work/$1.log" 2>&1; then
        pass=$((pass + 1))
    else
        fail=$((fail + 1)); echo "FAIL zel-luarocks make $1"; tail -n 30 "$work/$1.log"
    fi
}

cp -r "$src/tests/rocks/zel_probe" "$work/zel_probe"
make_rock zel_probe "$work/zel_probe" zel_probe-1.0-1.rockspec
# The module was compiled against the engine's headers, not stock Lua's.
case $(cat "$work/zel_probe.log") in
    *"-I$prefix/include/zel"*) pass=$((pass + 1)) ;;
    *) fail=$((fail + 1)); echo "FAIL the rock was not built with the engine's headers:"; cat "$work/zel_probe.log" ;;
esac
check "C module in the tree" "$tree/lib/zel-lua/5.1/zel_probe.so" "$(ls "$tree"/lib/zel-lua/5.1/zel_probe.so 2>&1)"

# zel-luarocks path: LUA_PATH and LUA_CPATH that find the tree before the
# engine's own folders.
paths=$("$luarocks" path --tree "$tree" 2>&1)
eval "$(printf '%s\n' "$paths" | grep -E '^export LUA_(C)?PATH=')"
case ${LUA_CPATH:-} in
    "$tree/lib/zel-lua/5.1/?.so;"*"$prefix/$libdir/zel-lua/5.1/?.so"*) pass=$((pass + 1)) ;;
    *) fail=$((fail + 1)); echo "FAIL zel-luarocks path printed:"; echo "$paths" ;;
esac
case ${LUA_PATH:-} in
    "$tree/share/zel-lua/5.1/?.lua;"*"$prefix/share/zel-lua/5.1/?.lua"*) pass=$((pass + 1)) ;;
    *) fail=$((fail + 1)); echo "FAIL zel-luarocks path printed:"; echo "$paths" ;;
esac
check "fixture rock from zel" "-30000	1" \
    "$(cd / && "$zel" -e 'local p = require "zel_probe" print(p.registry_index, p.fileno(io.stdout))' 2>&1)"

# The real rocks, from Debian's source packages.
real_rock() {   # source package, rockspec pattern, name
    local dir spec
    dir=$(ls -d "$rocks/$1"-*/ 2>/dev/null | head -n 1)
    spec=$(ls "$dir"/$2 2>/dev/null | head -n 1)
    if [ -z "$dir" ] || [ -z "$spec" ]; then
        echo "skipped: the sources of $1 are not in $rocks (./setup.sh fetches them from Debian's source packages)"
        return 1
    fi
    cp -r "$dir" "$work/$3"
    make_rock "$3" "$work/$3" "$(basename "$spec")"
}
if real_rock lua-filesystem 'luafilesystem*.rockspec' luafilesystem; then
    mkdir -p "$work/lfs-probe/sub"
    check "LuaFileSystem from zel" "directory	file	sub" "$(cd "$work/lfs-probe" && touch f && "$zel" -e '
local lfs = require "lfs"
local names = {}
for name in lfs.dir(".") do if name:sub(1, 1) ~= "." then names[#names + 1] = name end end
table.sort(names)
print(lfs.attributes("sub", "mode"), lfs.attributes("f", "mode"), names[2])' 2>&1)"
fi
if real_rock lua-cjson 'lua-cjson*.rockspec' lua-cjson; then
    check "lua-cjson from zel" '{"a":[1,2,true]}	true	x' "$("$zel" -e '
local cjson = require "cjson"
local t = cjson.decode("[1,{\"k\":null},\"x\"]")
print(cjson.encode({a = {1, 2, true}}), t[2].k == cjson.null, t[3])' 2>&1)"
fi

# zel-luarocks list sees the tree's rocks; another tree is empty.
out=$("$luarocks" list --tree "$tree" --porcelain 2>&1 | awk '{print $1}' | sort | tr '\n' ' ')
case $out in
    *zel_probe*) pass=$((pass + 1)) ;;
    *) fail=$((fail + 1)); echo "FAIL zel-luarocks list: $out" ;;
esac
# --local installs into ~/.luarocks, with the engine's folders there.
(cd "$work/zel_probe" && "$luarocks" make --local zel_probe-1.0-1.rockspec) >"$work/local.log" 2>&1 ||
    { fail=$((fail + 1)); echo "FAIL zel-luarocks make --local"; tail -n 20 "$work/local.log"; }
check "--local tree" "$HOME/.luarocks/lib/zel-lua/5.1/zel_probe.so" "$(ls "$HOME"/.luarocks/lib/zel-lua/5.1/zel_probe.so 2>&1)"

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
