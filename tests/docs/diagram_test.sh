#!/usr/bin/env bash
# Every diagram of docs/ renders from its .dot source, and the SVG checked
# in beside it shows the same nodes and edges (it was rendered from this
# source, not an older one).
set -euo pipefail
docs=$1
if ! command -v dot >/dev/null 2>&1; then
    echo "skipped: Graphviz 'dot' is not installed (apt-get install graphviz)"
    exit 77
fi
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
titles() { grep -o '<title>[^<]*</title>' "$1" | sort; }
passed=0 failed=0
for source in "$docs"/*.dot; do
    svg=${source%.dot}.svg
    name=$(basename "$source" .dot)
    dot -Tsvg "$source" -o "$fresh"
    if [ -f "$svg" ] && diff <(titles "$svg") <(titles "$fresh") >/dev/null; then
        passed=$((passed + 1))
    else
        echo "docs/$name.svg is stale: run dot -Tsvg docs/$name.dot -o docs/$name.svg"
        failed=$((failed + 1))
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
