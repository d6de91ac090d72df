#!/usr/bin/env bash
# Runs the unit tests and every integration test executable under valgrind memcheck:
# no invalid access, no use of uninitialised values, no leak. Bounded in time.
# Usage: test-valgrind.sh BUILD_DIR
set -uo pipefail
build=${1:?build directory}
jobs=$(nproc)
limit=${TEVRAK_VALGRIND_SECONDS:-900}
log_dir="$build/valgrind"
mkdir -p "$log_dir"

mapfile -t programs < <(find "$build/tests/unit" "$build/tests/integration" -maxdepth 1 -type f \
                          -executable \( -name 'integration_*' -o -name 'tevrak_unit_tests' -o -name 'tevrak_platform_tests' \) | sort)
if [ ${#programs[@]} -eq 0 ]; then echo "no test programs under $build"; exit 1; fi

run_one() {
  local program=$1 log_dir=$2 limit=$3
  local name; name=$(basename "$program")
  if timeout "$limit" valgrind --quiet --error-exitcode=99 --leak-check=full \
       --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
       "$program" --gtest_brief=1 >"$log_dir/$name.log" 2>&1; then
    echo "memcheck ok: $name"
  else
    echo "memcheck FAILED: $name"; tail -40 "$log_dir/$name.log"; return 1
  fi
}
export -f run_one
printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$log_dir" "$limit"
