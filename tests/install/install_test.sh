#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds a C host with
# pkg-config and a C++ host with the CMake package, and runs both.
set -euo pipefail
build=$1
src=$2
extra=${3:-}   # flags of a sanitizer build, which the hosts must share
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null

# Every run path entry of every binary, in the build tree and the installed
# one, is absolute or $ORIGIN-relative: an empty or relative entry makes the
# loader search the folder the user stands in.
check_runpaths() {
    local f entries e bad=0
    while IFS= read -r -d '' f; do
        head -c 4 "$f" | grep -q $'\x7fELF' || continue
        entries=$(readelf -d "$f" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
        [ -n "$entries" ] || continue
        IFS=: read -r -a parts <<<"$entries"
        [[ $entries == *: || $entries == :* || $entries == *::* ]] && parts+=("")
        for e in "${parts[@]}"; do
            case $e in
                /*|'$ORIGIN'|'$ORIGIN'/*) ;;
                *) echo "run path of $f has the entry '$e' (in '$entries')"; bad=1 ;;
            esac
        done
    done < <(find "$@" -type f -print0)
    return $bad
}
check_runpaths "$build/bin" "$build/lib" "$build/tests" $( [ -d "$build/bench" ] && echo "$build/bench") "$work/prefix"

# The licences of what is compiled into the library are installed with it.
for f in LICENSE NOTICES; do
    cmp -s "$src/$f" "$work/prefix/share/doc/zel-lua/$f" || { echo "share/doc/zel-lua/$f not installed"; exit 1; }
done
# Lua is built from Debian's patched tree: ldo.c has the vararg stack fix.
grep -q 'luaD_checkstack(L, p->maxstacksize + p->numparams);' "$build/lua-src/ldo.c" ||
    { echo "the built ldo.c lacks Debian's vararg stack fix"; exit 1; }

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
cc -Wall -Wextra -Werror $extra "$src/examples/host.c" $(pkg-config --cflags --libs zel-lua) -o "$work/host_c"
out=$("$work/host_c")
# zel.post ends every value with a tab.
expected=$'posted through the host console\t\nhello, host (from greeting)
answer 42
add(40, 2.5) = 42.5\nLua 5.1'
if [ "$out" != "$expected" ]; then
    echo "C host printed:"; echo "$out"; exit 1
fi

# The complete C programs of the documentation (a ```c block with a main),
# built the same way and compared with the ```text block after them.
mkdir -p "$work/docs"
awk -v dir="$work/docs" '
    /^```/ && inblock { inblock = 0; close(out); if (kind == "c") last = n; next }
    /^```c$/    { n++; kind = "c"; out = dir "/" n ".c"; inblock = 1; next }
    /^```text$/ { kind = "text"; inblock = 1; out = (last == n && n > 0) ? dir "/" n ".txt" : "/dev/null"; last = 0; next }
    /^```/      { kind = "other"; inblock = 1; out = "/dev/null"; last = 0; next }
    inblock     { print > out }
    NF && !inblock { last = 0 }
' "$src"/docs/*.md
for c in "$work"/docs/*.c; do
    [ -e "$c" ] && grep -q 'int main' "$c" || continue
    cc -Wall -Wextra -Werror $extra "$c" $(pkg-config --cflags --libs zel-lua) -o "${c%.c}"
    if [ -f "${c%.c}.txt" ]; then
        out=$("${c%.c}")
        if [ "$out" != "$(cat "${c%.c}.txt")" ]; then
            echo "documentation example $(basename "$c") printed:"; echo "$out"; exit 1
        fi
    else
        "${c%.c}" >/dev/null
    fi
done

mkdir -p "$work/cpp"
cat > "$work/cpp/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(cpphost CXX)
find_package(ZelLuaImpl REQUIRED)
add_executable(cpphost main.cpp)
target_link_libraries(cpphost PRIVATE ZelLuaImpl::ZelLuaImpl ZelLuaImpl::zelhost)
CM
cat > "$work/cpp/main.cpp" <<'CPP'
#include <cstdio>
#include "lua.hpp"
#include "zel_lua.h"
int main() {
    LuaObject *x = lua_create();
    lua_dostring(x, "return require('lpeg').match(require('lpeg').C(1), 'zel')");
    std::printf("%s\n", lua_lua_tostring(x, -1));
    host_release_object(&x->header);
}
CPP
cmake -S "$work/cpp" -B "$work/cpp/build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_FLAGS="$extra" >/dev/null
cmake --build "$work/cpp/build" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib" out=$("$work/cpp/build/cpphost")
[ "$out" = "z" ] || { echo "C++ host printed: $out"; exit 1; }
echo "1 passed, 0 failed"
