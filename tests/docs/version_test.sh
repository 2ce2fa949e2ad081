#!/usr/bin/env bash
# The version set once in CMakeLists.txt is the one the README states, the
# newest released section of CHANGELOG.md names, and `zel -v` prints.
set -euo pipefail
version=$1 root=$2 zel=$3
failed=0
fail() { echo "$1"; failed=1; }

readme_versions=$(grep -o -i 'version [0-9][0-9.]*[0-9]' "$root/README.md" | awk '{print $2}' | sort -u)
[ -n "$readme_versions" ] || fail "README.md states no version (CMakeLists.txt has $version)"
for v in $readme_versions; do
    [ "$v" = "$version" ] || fail "README.md says version $v, CMakeLists.txt has $version"
done

released=$(grep -E '^## [0-9]' "$root/CHANGELOG.md" | head -1 | awk '{print $2}')
[ "$released" = "$version" ] || fail "the newest release in CHANGELOG.md is '$released', CMakeLists.txt has $version"

shown=$("$zel" -v 2>&1 | awk '{print $2}')
[ "$shown" = "$version" ] || fail "zel -v shows '$shown', CMakeLists.txt has $version"

if [ "$failed" -ne 0 ]; then
    echo "0 passed, 1 failed"
    exit 1
fi
echo "1 passed, 0 failed"
