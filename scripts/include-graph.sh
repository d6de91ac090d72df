#!/usr/bin/env bash
# The include graph of the plug-in's folders: one line "FROM -> TO" for each pair of
# folders of src/ where a file of FROM includes a header of TO, then the folders from the
# lowest layer up. Exits 1, naming the loop, when folders include each other in a cycle.
#   scripts/include-graph.sh [SRC_DIR]
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
cd "$src"
edges=$(grep -rEo '^#include "[a-z_]+/[a-z_]+\.h"' --include='*.h' --include='*.cpp' . |
    sed -E 's#^\./([a-z_]+)/[^:]*:\#include "([a-z_]+)/.*#\1 \2#' |
    awk '$1 != $2 && system("test -d " $2) == 0' | sort -u)
echo "$edges" | awk '{ print $1 " -> " $2 }'
# tsort lists a folder after every folder it includes: the lowest layer first.
pairs=$(echo "$edges" | awk '{ print $2 " " $1 }')
if loops=$(echo "$pairs" | tsort 2>&1 >/dev/null) && [ -z "$loops" ]; then
    echo "layers, lowest first: $(echo "$pairs" | tsort | tr '\n' ' ')"
else
    echo "$loops" >&2
    echo "the folders of src/ include each other in a cycle" >&2
    exit 1
fi
