#!/usr/bin/env bash
# Set up a Debian machine and build everything into build/.
# Safe to re-run: each step is skipped when its result is already there.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
DEPS=$ROOT/.deps
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

# 1. Build tools and test libraries (lua5.1 is the oracle of the command's tests).
PKGS="g++ cmake make pkg-config dpkg-dev patch xz-utils libgtest-dev googletest libbenchmark-dev libedit-dev tmux lua5.1"
# The ecosystem tests: LuaRocks (zel-luarocks runs it), one of Debian's own
# C modules (refused by the engine), lintian for the Debian packages.
PKGS="$PKGS luarocks lua-filesystem lintian"
missing=""
for p in $PKGS; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "setup: installing$missing"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi

# 2. The dependencies' sources (Lua 5.1, LPeg, luajson) from Debian's source
#    packages, fetched with a private apt configuration so that the system's
#    own sources and lists stay untouched.  The source entries are derived
#    from the system's binary entries.
SRC=$DEPS/src
APT=$DEPS/apt
APTOPTS=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$APT/sources.list.d"
         -o "Dir::State::Lists=$APT/lists" -o "Dir::Cache=$APT/cache"
         -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1")
# The private apt configuration: deb-src entries for the system's Debian
# binary entries, and lists of their own.
private_apt() {
    [ -f "$APT/.ready" ] && return 0
    mkdir -p "$APT/sources.list.d" "$APT/lists/partial" "$APT/cache/archives/partial"
    : > "$APT/sources.list.d/deps.sources"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        grep -qi 'debian' "$f" || continue
        sed -e 's/^Types:.*/Types: deb-src/' "$f" >> "$APT/sources.list.d/deps.sources"
        echo >> "$APT/sources.list.d/deps.sources"
    done
    if [ -f /etc/apt/sources.list ]; then
        grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' > "$APT/sources.list.d/deps.list" || true
    fi
    apt-get "${APTOPTS[@]}" update -qq && touch "$APT/.ready"
}
# Sources unpacked by an earlier set-up without Debian's patches are fetched
# again.
if [ -f "$SRC/.complete" ] && ! grep -qs 'p->maxstacksize + p->numparams' "$SRC"/lua5.1-*/src/ldo.c; then
    echo "setup: the unpacked lua5.1 lacks Debian's patches; fetching the sources again"
    rm -rf "$SRC"
fi
if [ ! -f "$SRC/.complete" ]; then
    mkdir -p "$SRC"
    echo "setup: fetching dependency sources"
    rm -f "$APT/.ready"
    private_apt
    for pkg in lua5.1 lua-lpeg lua-json; do
        # A package whose Debian part is missing from the mirror still has
        # its upstream tarball, which is unpacked alone below.
        (cd "$SRC" && apt-get "${APTOPTS[@]}" source --download-only -qq "$pkg") || true
    done
    for dsc in "$SRC"/*.dsc; do
        base=$(basename "$dsc" .dsc)            # name_version-revision
        name=${base%%_*}; ver=${base#*_}; up=${ver%-*}
        [ -d "$SRC/$name-$up" ] && continue
        log=$DEPS/dpkg-source-$name.log
        if (cd "$SRC" && dpkg-source --no-check -x "$base.dsc" >"$log" 2>&1); then
            continue
        fi
        rm -rf "${SRC:?}/$name-$up"
        if [ "$name" != lua-json ]; then
            # Lua is built only with Debian's patch series (it carries the
            # vararg stack fix); never fall back to the bare upstream tree.
            echo "setup: could not unpack and patch the Debian source package $name:" >&2
            cat "$log" >&2
            echo "setup: install the packages dpkg-dev, patch and xz-utils, remove $SRC and run ./setup.sh again" >&2
            exit 1
        fi
    done
    # luajson's Debian part is missing from the mirror: its upstream tarball
    # is unpacked alone (Debian's packaging carries no patches to its code).
    if ! ls -d "$SRC"/lua-json-*/ >/dev/null 2>&1; then
        orig=$(ls "$SRC"/lua-json_*.orig.tar.* 2>/dev/null | head -n 1 || true)
        if [ -n "$orig" ]; then
            up=$(basename "$orig"); up=${up#lua-json_}; up=${up%.orig.tar.*}
            echo "setup: lua-json's Debian part is unavailable; unpacking its upstream tarball $(basename "$orig")"
            mkdir -p "$SRC/lua-json-$up"
            tar -xf "$orig" -C "$SRC/lua-json-$up" --strip-components=1
        fi
    fi
    for name in lua5.1 lua-lpeg lua-json; do
        ls -d "$SRC/$name"-*/ >/dev/null 2>&1 || {
            echo "setup: could not obtain the sources of $name: apt-get source found no package (are Debian's deb-src entries reachable?)" >&2
            exit 1; }
    done
    touch "$SRC/.complete"
fi
# Two real rocks for the LuaRocks test, from Debian's sources of
# LuaFileSystem and lua-cjson, fetched the same way.  The test skips without
# them, so a failure here is only said.
ROCKS=$DEPS/rocks
if [ ! -f "$ROCKS/.complete" ]; then
    mkdir -p "$ROCKS"
    echo "setup: fetching the sources of the test rocks (lua-filesystem, lua-cjson)"
    fetched=1
    if private_apt; then
        for pkg in lua-filesystem lua-cjson; do
            (cd "$ROCKS" && apt-get "${APTOPTS[@]}" source --download-only -qq "$pkg") || fetched=0
        done
        for dsc in "$ROCKS"/*.dsc; do
            [ -f "$dsc" ] || { fetched=0; continue; }
            (cd "$ROCKS" && dpkg-source --no-check -x "$(basename "$dsc")" >"$DEPS/dpkg-source-rocks.log" 2>&1) ||
                fetched=0
        done
    else
        fetched=0
    fi
    if [ "$fetched" = 1 ]; then
        touch "$ROCKS/.complete"
    else
        echo "setup: could not fetch the test rocks' sources; the LuaRocks test will skip them"
    fi
fi

LUA_SRC=$(ls -d "$SRC"/lua5.1-*/ | head -n 1)
LPEG_SRC=$(ls -d "$SRC"/lua-lpeg-*/ | head -n 1)
JSON_SRC=$(ls -d "$SRC"/lua-json-*/ | head -n 1)

# 3. Configure and build.
if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DZEL_STATIC=ON \
        -DZEL_LUA_SOURCE_DIR="$LUA_SRC" -DZEL_LPEG_SOURCE_DIR="$LPEG_SRC" -DZEL_JSON_SOURCE_DIR="$JSON_SRC" \
        ${CMAKE_EXTRA_ARGS:-}
fi
cmake --build build -j"$(nproc)"
