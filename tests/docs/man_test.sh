#!/usr/bin/env bash
# The man page zel.1 names every option `zel --help` lists and every
# environment variable the command reads, and man renders it without a
# warning (skipped without man).
set -u
zel=$1 page=$2
failed=0
# The page's text with roff's escaped hyphens plain.
text=$(sed -e 's/\\-/-/g' "$page")
for option in $("$zel" --help | sed -n 's/^  \(-[-a-z]*\).*/\1/p'); do
    opt=${option%%=*}
    grep -qE -e "^\.(B|BI|BR) +$opt( |=|\[|$)" <<<"$text" || { echo "zel.1 does not describe the option $opt"; failed=1; }
done
for var in LUA_INIT LUA_PATH LUA_CPATH ZEL_HISTORY; do
    grep -q "^\.B $var$" <<<"$text" || { echo "zel.1 does not describe the variable $var"; failed=1; }
done
if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "man warns about zel.1:"; echo "$warnings"; failed=1; }
else
    echo "skipped: rendering with man (man-db is not installed)"
fi
if [ "$failed" -ne 0 ]; then echo "0 passed, 1 failed"; exit 1; fi
echo "1 passed, 0 failed"
