#!/usr/bin/env bash
# Installs the build into a fresh prefix (not the one it was configured
# with), then checks the installed tree (tests/install/installed_checks.sh):
# zel-lua.pc, the module folders, the version, a C host with pkg-config, a
# C++ host with the CMake package, static archives when built; and the C
# programs of the documentation.
set -euo pipefail
build=$1
src=$2
extra=${3:-}   # flags of a sanitizer build, which the hosts must share
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=0 fail=0
. "$src/tests/install/installed_checks.sh"
prefix=$work/opt/zel
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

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
check_runpaths "$build/bin" "$build/lib" "$build/tests" $( [ -d "$build/bench" ] && echo "$build/bench") "$prefix"

# The licences of what is compiled into the library are installed with it.
for f in LICENSE NOTICES; do
    cmp -s "$src/$f" "$prefix/share/doc/zel-lua/$f" || { echo "share/doc/zel-lua/$f not installed"; exit 1; }
done
# Lua is built from Debian's patched tree: ldo.c has the vararg stack fix.
grep -q 'luaD_checkstack(L, p->maxstacksize + p->numparams);' "$build/lua-src/ldo.c" ||
    { echo "the built ldo.c lacks Debian's vararg stack fix"; exit 1; }

set +e
check_installed "$prefix" "$libdir" "$src" "$work" "$extra"
set -e
export LD_LIBRARY_PATH=$prefix/$libdir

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

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
