#!/usr/bin/env bash
# Instructions per call of every benchmarked call, counted by callgrind (repeatable, unlike
# wall time on a shared machine), with the two ratios the targets are stated for:
#   evaluate_linear   / stamping_floor                      target 1.50
#   evaluate_all_laws / (stamping_floor + law_math_floor)   target 1.25
# Usage: bench/callgrind.sh BUILD_DIR [case...]
# The dumps stay in BUILD_DIR/callgrind/; for where a case spends its instructions:
#   valgrind --tool=callgrind BUILD_DIR/bench/tevrak_bench_calls --profile <case>
#   callgrind_annotate --inclusive=yes callgrind.out.<pid>
set -euo pipefail
build=${1:?build directory}
shift
driver="$build/bench/tevrak_bench_calls"
[ -x "$driver" ] || { echo "no $driver (cmake --build $build --target tevrak_bench_calls)"; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed"; exit 1; }
out="$build/callgrind"
rm -rf "$out"
mkdir -p "$out"
calls=$("$driver" loop | sed -n 's/^calls per case: //p')
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/calls.out" \
  "$driver" "$@" >"$out/driver.log" 2>&1 || { cat "$out/driver.log"; exit 1; }

# One dump per case: "desc: Trigger: Client Request: <case>" and "totals: <instructions>".
for dump in $(ls -v "$out"/calls.out.*); do
  awk '/^desc: Trigger: Client Request: / { name = $5 } /^totals: / { print name, $2 }' "$dump"
done | awk -v calls="$calls" '
  { total[$1] = $2; order[n++] = $1 }
  END {
    loop = ("loop" in total) ? total["loop"] / calls : 0
    printf "%-26s %12s\n", "case", "Ir per call"
    for (i = 0; i < n; i++) {
      c = order[i]
      if (c == "loop") continue
      per[c] = total[c] / calls - loop
      printf "%-26s %12.1f\n", c, per[c]
    }
    if (("stamping_floor" in per) && ("evaluate_linear" in per)) {
      r = per["evaluate_linear"] / per["stamping_floor"]
      printf "\nevaluate_linear   / stamping floor          %5.2f (target 1.50): %s\n", r, r <= 1.5 ? "met" : "MISSED"
    }
    if (("stamping_floor" in per) && ("law_math_floor" in per) && ("evaluate_all_laws" in per)) {
      r = per["evaluate_all_laws"] / (per["stamping_floor"] + per["law_math_floor"])
      printf "evaluate_all_laws / (stamping + law math)   %5.2f (target 1.25): %s\n", r, r <= 1.25 ? "met" : "MISSED"
    }
    if (("stamping_floor" in per) && ("evaluate_characteristics" in per)) {
      printf "evaluate_characteristics / stamping floor   %5.2f\n", per["evaluate_characteristics"] / per["stamping_floor"]
    }
  }'
