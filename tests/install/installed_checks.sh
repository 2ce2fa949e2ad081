# Checks of an installed tree, shared by the install tests (sourced):
#
#   check_installed PREFIX LIBDIR SRC WORK EXTRA
#
# PREFIX is where it was installed, LIBDIR the configured libdir below it,
# SRC the sources, WORK a scratch folder, EXTRA the compiler flags of a
# sanitizer build.  Each failure is said as "FAIL name"; the count is in
# the variables pass and fail, which the caller sets up.

. "$(dirname "${BASH_SOURCE[0]}")/../check.sh"

check_installed() {
    local prefix=$1 libdir=$2 src=$3 work=$4 extra=$5
    local lib=$prefix/$libdir zel=$prefix/bin/zel out
    local version
    version=$("$zel" -v 2>&1 | awk '{print $2}')

    # zel-lua.pc names this prefix, whatever the build was configured with,
    # and carries what lua5.1.pc does, without a run path.
    export PKG_CONFIG_PATH=$lib/pkgconfig
    local pc
    pc=$(for v in prefix libdir includedir version V R INSTALL_LMOD INSTALL_CMOD INSTALL_BIN; do
        printf '%s=%s\n' "$v" "$(pkg-config --variable=$v zel-lua)"; done)
    check "zel-lua.pc variables" "prefix=$prefix
libdir=$lib
includedir=$prefix/include/zel
version=$version
V=5.1
R=5.1.5
INSTALL_LMOD=$prefix/share/zel-lua/5.1
INSTALL_CMOD=$lib/zel-lua/5.1
INSTALL_BIN=$prefix/bin" "$pc"
    check "pkg-config line" "-I$prefix/include/zel -L$lib -lZelLuaImpl -lzelhost" "$(echo $(pkg-config --cflags --libs zel-lua))"
    case $(cat "$lib/pkgconfig/zel-lua.pc") in
        *rpath*) fail=$((fail + 1)); echo "FAIL zel-lua.pc carries a run path" ;;
        *) pass=$((pass + 1)) ;;
    esac

    # The engine's module folders come from the prefix.
    out=$(env -u LUA_PATH -u LUA_CPATH "$zel" -e 'print(package.path) print(package.cpath)' 2>&1)
    check "module paths from the prefix" "./?.lua;$prefix/share/zel-lua/5.1/?.lua;$prefix/share/zel-lua/5.1/?/init.lua;/usr/local/share/lua/5.1/?.lua;/usr/local/share/lua/5.1/?/init.lua;/usr/local/lib/lua/5.1/?.lua;/usr/local/lib/lua/5.1/?/init.lua;/usr/share/lua/5.1/?.lua;/usr/share/lua/5.1/?/init.lua
./?.so;$lib/zel-lua/5.1/?.so" "$out"
    check "--help names the folders" "  Lua modules  $prefix/share/zel-lua/5.1
  C modules    $lib/zel-lua/5.1" "$("$zel" --help | grep -E '^  (Lua|C) modules ')"
    # A Lua module and a C module in those folders are found.
    mkdir -p "$prefix/share/zel-lua/5.1" "$lib/zel-lua/5.1"
    echo 'return "from the prefix"' > "$prefix/share/zel-lua/5.1/zel_installed_probe.lua"
    cc -shared -fPIC $(pkg-config --cflags zel-lua) "$src/tests/rocks/zel_probe/zel_probe.c" -o "$lib/zel-lua/5.1/zel_probe.so"
    out=$(cd / && env -u LUA_PATH -u LUA_CPATH "$zel" -e 'print(require "zel_installed_probe", require("zel_probe").registry_index)' 2>&1)
    check "modules in the prefix's folders" "from the prefix	-30000" "$out"
    rm -f "$prefix/share/zel-lua/5.1/zel_installed_probe.lua" "$lib/zel-lua/5.1/zel_probe.so"

    # The version: in the header, from the library, and from zel -v.
    cat > "$work/version.c" <<'C'
#include <stdio.h>
#include "zel_lua.h"
int main(void) {
    printf("%s %d %s\n", ZEL_LUA_VERSION, ZEL_LUA_VERSION_NUM, zel_lua_version());
    return 0;
}
C
    cc -Wall -Wextra -Werror $extra "$work/version.c" $(pkg-config --cflags --libs zel-lua) -o "$work/version"
    local major minor patch
    IFS=. read -r major minor patch <<<"$version"
    check "version macros and function" "$version $((major * 10000 + minor * 100 + patch)) $version" \
        "$(LD_LIBRARY_PATH=$lib "$work/version")"

    # The C host of examples/, with the pkg-config line alone (and the
    # loader told where this prefix's libraries are: nothing carries a run
    # path to them).
    cc -Wall -Wextra -Werror $extra "$src/examples/host.c" $(pkg-config --cflags --libs zel-lua) -o "$work/host_c"
    # zel.post ends every value with a tab.
    local host_expected=$'posted through the host console\t\nhello, host (from greeting)
answer 42
add(40, 2.5) = 42.5\nLua 5.1'
    check "C host" "$host_expected" "$(LD_LIBRARY_PATH=$lib "$work/host_c" 2>&1)"
    if readelf -d "$work/host_c" | grep -q 'R\(UN\)\?PATH'; then
        fail=$((fail + 1)); echo "FAIL the pkg-config line gave the host a run path"
    else
        pass=$((pass + 1))
    fi

    # The CMake package from this prefix, with exported targets.
    mkdir -p "$work/cpp"
    cat > "$work/cpp/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(cpphost CXX)
find_package(ZelLuaImpl REQUIRED)
add_executable(cpphost main.cpp)
target_link_libraries(cpphost PRIVATE ZelLuaImpl::ZelLuaImpl ZelLuaImpl::zelhost)
if(TARGET ZelLuaImpl::ZelLuaImpl_static)
    add_executable(cpphost_static main.cpp)
    target_link_libraries(cpphost_static PRIVATE ZelLuaImpl::ZelLuaImpl_static)
endif()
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
    if cmake -S "$work/cpp" -B "$work/cpp/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$extra" \
            >"$work/cpp.log" 2>&1 && cmake --build "$work/cpp/build" >>"$work/cpp.log" 2>&1; then
        check "C++ host through the CMake package" "z" "$(LD_LIBRARY_PATH=$lib "$work/cpp/build/cpphost" 2>&1)"
    else
        fail=$((fail + 1)); echo "FAIL the CMake package"; tail -n 20 "$work/cpp.log"
    fi

    # Static archives, when built: the same pkg-config line with --static
    # links a program that needs no library of ours at run time.
    if [ -f "$lib/libZelLuaImpl.a" ]; then
        if cc -static "$src/examples/host.c" $(pkg-config --static --cflags --libs zel-lua) -o "$work/host_static" \
                >"$work/static.log" 2>&1; then
            check "static C host" "$host_expected" "$(env -u LD_LIBRARY_PATH "$work/host_static" 2>&1)"
            if readelf -d "$work/host_static" 2>/dev/null | grep -q NEEDED; then
                fail=$((fail + 1)); echo "FAIL the static host needs shared libraries"
            else
                pass=$((pass + 1))
            fi
        else
            fail=$((fail + 1)); echo "FAIL linking the static host"; tail -n 20 "$work/static.log"
        fi
        if [ -x "$work/cpp/build/cpphost_static" ]; then
            check "C++ host through the static CMake targets" "z" "$(env -u LD_LIBRARY_PATH "$work/cpp/build/cpphost_static" 2>&1)"
        else
            fail=$((fail + 1)); echo "FAIL the CMake package has no ZelLuaImpl::ZelLuaImpl_static"
        fi
    fi

    # The man pages.
    for page in zel zel-luarocks; do
        if [ -f "$prefix/share/man/man1/$page.1.gz" ]; then pass=$((pass + 1)); else
            fail=$((fail + 1)); echo "FAIL share/man/man1/$page.1.gz not installed"; fi
    done
    [ -x "$prefix/bin/zel-luarocks" ] && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL bin/zel-luarocks not installed"; }
}
