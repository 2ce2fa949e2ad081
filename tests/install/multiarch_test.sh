#!/usr/bin/env bash
# Debian's layouts: a build configured with a libdir two levels deep (the
# multiarch lib/<triplet>) and static archives (asked for with
# BUILD_SHARED_LIBS=OFF; set-up's build asks with ZEL_STATIC), installed
# under an /opt-like prefix, passes the checks of
# tests/install/installed_checks.sh; installed
# into /usr (as a package is), its binaries carry no run path.  The build
# holds the libraries and the command only.
set -euo pipefail
src=$1 lua_src=$2 lpeg_src=$3 json_src=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=0 fail=0
. "$src/tests/install/installed_checks.sh"

triplet=$(${CC:-cc} -print-multiarch 2>/dev/null || true)
libdir=lib/${triplet:-zel-test-triplet}
build=$work/build
if ! cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_LIBDIR="$libdir" -DBUILD_SHARED_LIBS=OFF \
        -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF -DZEL_LUA_SOURCE_DIR="$lua_src" -DZEL_LPEG_SOURCE_DIR="$lpeg_src" \
        -DZEL_JSON_SOURCE_DIR="$json_src" >"$work/build.log" 2>&1 ||
   ! cmake --build "$build" -j4 >>"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log"
    echo "FAIL the build with CMAKE_INSTALL_LIBDIR=$libdir"
    exit 1
fi

prefix=$work/opt/zel
cmake --install "$build" --prefix "$prefix" >/dev/null
set +e
check_installed "$prefix" "$libdir" "$src" "$work" ""
set -e

# Into /usr: no run path anywhere; the library finds its folders there.
DESTDIR=$work/root cmake --install "$build" --prefix /usr >/dev/null
paths=$(for f in "$work/root/usr/bin/zel" "$work/root/usr/$libdir"/lib*.so.*.*; do
    readelf -d "$f" | { grep -E "R(UN)?PATH" || true; } | sed "s|^|$(basename "$f"): |"; done)
check "no run paths under /usr" "" "$paths"
pcs=$work/root/usr/$libdir/pkgconfig
check "zel-lua.pc under /usr" "/usr /usr/$libdir" \
    "$(PKG_CONFIG_PATH=$pcs pkg-config --variable=prefix zel-lua) $(PKG_CONFIG_PATH=$pcs pkg-config --variable=libdir zel-lua)"

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
