#!/bin/sh
# The library loads in any host that provides the host interface: every
# host_ or zelhost_ symbol it leaves undefined must be an operation declared
# with HOST_API in host/zelhost.h.  Optional operations are looked up at run
# time and never appear among the imports.
#   host_imports.sh LIBRARY HEADER
set -eu
lib=$1
header=$2

allowed=$(sed -n 's/^HOST_API[^(]*[* ]\(host_[A-Za-z0-9_]*\)[ ]*(.*/\1/p' "$header" | sort -u)
imports=$(nm -D --undefined-only "$lib" | awk '{ print $NF }' | sed 's/@.*//' | grep -E '^(zel)?host_' | sort -u || true)

# Guards against a parse that finds nothing, which would let anything pass.
case "$allowed" in *host_intern_symbol*) ;; *) echo "no host operations read from $header"; exit 1 ;; esac
case "$imports" in *host_intern_symbol*) ;; *) echo "no host imports found in $lib"; exit 1 ;; esac

bad=0
for name in $imports; do
    if ! printf '%s\n' "$allowed" | grep -qx "$name"; then
        echo "imported but not an operation of the host interface: $name"
        bad=1
    fi
done
count=$(printf '%s\n' "$imports" | wc -l)
if [ "$bad" -ne 0 ]; then
    echo "host imports: FAILED"
    exit 1
fi
echo "host imports: all $count are operations of the host interface"
