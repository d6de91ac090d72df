#!/usr/bin/env bash
# The Python package against a built host: installed with Debian's Python and pip from the
# folder alone (no index, no network) into a temporary folder, then its tests with pytest.
#   scripts/test-python.sh [BUILD]      BUILD holds host/tevrak-host (default: build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
python=/usr/bin/python3
site=$(mktemp -d)
trap 'rm -rf "$site"' EXIT
# pip builds in a copy, so the clone gets no build/ or egg-info of it.
cp -r "$top/python" "$site/source"
"$python" -m pip install --quiet --no-build-isolation --no-deps --no-index --target "$site/lib" "$site/source" \
  2> >(grep -v "Running pip as the 'root' user" >&2)
cd "$site"
TEVRAK_HOST="$build/host/tevrak-host" PYTHONPATH="$site/lib" PYTHONDONTWRITEBYTECODE=1 \
  "$python" -m pytest -q -p no:cacheprovider "$top/python/tests"
