#!/usr/bin/env bash
# Run by tests/fresh-machine/run.sh inside the fresh root, in the clone,
# after the README's commands: makes the Debian packages as the README's
# "Debian packages" section does, checks them with lintian, installs them
# with apt-get, and then uses the installed packages alone (outside the
# clone's build folders): the tour, a C host built with the pkg-config line
# only, the man page, and a C module built and loaded with zel-luarocks.
set -euo pipefail
src=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
say() { echo "packages: $*"; }
step() {   # name, command...
    local name=$1; shift
    if "$@" >"$work/step.log" 2>&1; then
        say "ok: $name"
    else
        tail -n 40 "$work/step.log"; say "FAILED: $name"; exit 1
    fi
}

step "configure a build for /usr" cmake -S "$src" -B "$src/build-deb" -DCMAKE_INSTALL_PREFIX=/usr -DZEL_STATIC=ON \
    -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF
step "build it" cmake --build "$src/build-deb" -j"$(nproc)"
rm -f "$src"/build-deb/*.deb
step "cpack -G DEB" bash -c "cd '$src/build-deb' && cpack -G DEB"
ls "$src"/build-deb/*.deb | sed 's|.*/|packages: made |'

lintian --tag-display-limit 0 "$src"/build-deb/*.deb >"$work/lintian.log" 2>&1 || true
grep -E '^[EW]: ' "$work/lintian.log" | sed 's/^/packages: lintian /' || true
if grep -q '^E: ' "$work/lintian.log"; then say "FAILED: lintian reports errors"; exit 1; fi
say "ok: lintian reports no error"

step "apt-get install ./*.deb" bash -c "cd '$src/build-deb' && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./*.deb"

# From here on, only what the packages installed.
cd "$work"
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
unset LD_LIBRARY_PATH PKG_CONFIG_PATH LUA_PATH LUA_CPATH LUA_INIT
[ "$(command -v zel)" = /usr/bin/zel ] || { say "FAILED: zel is not /usr/bin/zel"; exit 1; }

zel "$src/examples/tour.lua" >"$work/tour.out" 2>&1 || { cat "$work/tour.out"; say "FAILED: zel examples/tour.lua"; exit 1; }
if ! diff -u "$src/tests/examples/tour.txt" "$work/tour.out" >"$work/tour.diff"; then
    head -n 40 "$work/tour.diff"; say "FAILED: the tour's output differs from tests/examples/tour.txt"; exit 1
fi
say "ok: zel examples/tour.lua"

triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=/usr/lib/$triplet
[ "$(pkg-config --variable=libdir zel-lua)" = "$libdir" ] ||
    { say "FAILED: zel-lua.pc's libdir is $(pkg-config --variable=libdir zel-lua), not $libdir"; exit 1; }
cpath=$(zel -e 'io.write(package.cpath)')
[ "$cpath" = "./?.so;/usr/local/lib/zel-lua/5.1/?.so;$libdir/zel-lua/5.1/?.so" ] ||
    { say "FAILED: package.cpath is $cpath"; exit 1; }
say "ok: zel-lua.pc and package.cpath name $libdir"

cc "$src/examples/host.c" $(pkg-config --cflags --libs zel-lua) -o "$work/host"
host_out=$("$work/host" 2>&1) || { echo "$host_out"; say "FAILED: examples/host.c"; exit 1; }
case $host_out in *"answer 42"*) say "ok: examples/host.c built with the pkg-config line only" ;;
    *) echo "$host_out"; say "FAILED: examples/host.c printed something else"; exit 1 ;; esac

man -P cat zel 2>/dev/null | grep -q 'run Lua 5.1 scripts in a ZelLuaImpl engine' ||
    { say "FAILED: man zel"; exit 1; }
say "ok: man zel"

cp -r "$src/tests/rocks/zel_probe" "$work/zel_probe"
step "zel-luarocks make --tree" bash -c "cd '$work/zel_probe' && zel-luarocks make --tree '$work/tree' zel_probe-1.0-1.rockspec"
eval "$(zel-luarocks path --tree "$work/tree" | grep -E '^export LUA_(C)?PATH=')"
probe=$(zel -e 'print(require("zel_probe").registry_index)' 2>&1)
[ "$probe" = -30000 ] || { echo "$probe"; say "FAILED: the module built with zel-luarocks"; exit 1; }
say "ok: a module built and loaded with zel-luarocks"
