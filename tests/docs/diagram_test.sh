#!/usr/bin/env bash
# The architecture diagram renders from its source, and the SVG checked in
# beside it shows the same nodes and edges (it was rendered from this
# source, not an older one).
set -euo pipefail
docs=$1
if ! command -v dot >/dev/null 2>&1; then
    echo "skipped: Graphviz 'dot' is not installed (apt-get install graphviz)"
    exit 77
fi
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
dot -Tsvg "$docs/architecture.dot" -o "$fresh"
titles() { grep -o '<title>[^<]*</title>' "$1" | sort; }
if ! diff <(titles "$docs/architecture.svg") <(titles "$fresh"); then
    echo "docs/architecture.svg is stale: run dot -Tsvg docs/architecture.dot -o docs/architecture.svg"
    exit 1
fi
echo "1 passed, 0 failed"
