#!/usr/bin/env bash
# `cpack -G DEB` in the build folder makes the four Debian packages: their
# names, the dependencies between them and on the system's libraries, what
# each holds (no run path in any binary, the .pc naming /usr, man pages,
# zel-luarocks), and lintian finds no error in them (its warnings are
# printed).  Skipped where dpkg-deb is missing.
set -u
build=$1
for tool in cpack dpkg-deb dpkg-shlibdeps readelf; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (./setup.sh installs dpkg-dev)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=0 fail=0

. "$(dirname "$0")/../check.sh"

if ! (cd "$build" && cpack -G DEB -B "$work/debs") >"$work/cpack.log" 2>&1; then
    tail -n 40 "$work/cpack.log"; echo "FAIL cpack -G DEB"; exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
check "packages" "libzelhost0_${version}_$arch.deb libzelluaimpl-dev_${version}_$arch.deb libzelluaimpl0_${version}_$arch.deb zel_${version}_$arch.deb " \
    "$(cd "$work/debs" && ls *.deb | sort | tr '\n' ' ')"

field() { dpkg-deb -f "$work/debs/$1"_*.deb "$2"; }
contains "library depends on the host runtime" "libzelhost0 (= $version)" "$(field libzelluaimpl0 Depends)"
contains "library depends on libc" "libc6 (>=" "$(field libzelluaimpl0 Depends)"
contains "dev package depends on the library" "libzelluaimpl0 (= $version)" "$(field libzelluaimpl-dev Depends)"
contains "dev package depends on the host runtime" "libzelhost0 (= $version)" "$(field libzelluaimpl-dev Depends)"
contains "zel depends on the library" "libzelluaimpl0 (= $version)" "$(field zel Depends)"
contains "zel recommends luarocks" "luarocks" "$(field zel Recommends)"
check "sections" "libs libs libdevel interpreters" \
    "$(field libzelluaimpl0 Section) $(field libzelhost0 Section) $(field libzelluaimpl-dev Section) $(field zel Section)"

for p in libzelluaimpl0 libzelhost0 libzelluaimpl-dev zel; do
    dpkg-deb -x "$work/debs/$p"_*.deb "$work/root"
    files=$(dpkg-deb -c "$work/debs/$p"_*.deb | awk '{print $6}')
    contains "$p copyright" "./usr/share/doc/$p/copyright" "$files"
    contains "$p changelog" "./usr/share/doc/$p/changelog.gz" "$files"
done
list() { dpkg-deb -c "$work/debs/$1"_*.deb | awk '{print $6}' | tr '\n' ' '; }
contains "library's SONAME" "./usr/$libdir/libZelLuaImpl.so.0 " "$(list libzelluaimpl0)"
contains "host runtime's SONAME" "./usr/$libdir/libzelhost.so.0 " "$(list libzelhost0)"
for f in include/zel/lua.h include/zel/zel_lua.h include/zel/zel_lua_version.h "$libdir/pkgconfig/zel-lua.pc" \
         "$libdir/cmake/ZelLuaImpl/ZelLuaImplConfig.cmake" "$libdir/libZelLuaImpl.so "; do
    contains "dev package holds $f" "./usr/$f" "$(list libzelluaimpl-dev)"
done
if [ -f "$build/lib/libZelLuaImpl.a" ]; then
    contains "dev package holds the static library" "./usr/$libdir/libZelLuaImpl.a" "$(list libzelluaimpl-dev)"
fi
for f in bin/zel bin/zel-luarocks share/man/man1/zel.1.gz share/man/man1/zel-luarocks.1.gz; do
    contains "zel package holds $f" "./usr/$f" "$(list zel)"
done
check "the .pc names /usr" "prefix=/usr" "$(grep '^prefix=' "$work/root/usr/$libdir/pkgconfig/zel-lua.pc")"
runpaths=$(for f in "$work/root/usr/bin/zel" "$work/root/usr/$libdir"/lib*.so.*.*; do
    readelf -d "$f" | { grep -E 'R(UN)?PATH' || true; } | sed "s|^|$(basename "$f"): |"; done)
check "no run paths" "" "$runpaths"

if command -v lintian >/dev/null; then
    lintian --tag-display-limit 0 "$work/debs"/*.deb >"$work/lintian.log" 2>&1
    grep -E '^W: ' "$work/lintian.log" | sed 's/^/lintian warning: /'
    check "lintian errors" "" "$(grep -E '^E: ' "$work/lintian.log")"
else
    echo "skipped: lintian is not installed (./setup.sh installs it)"
fi

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
