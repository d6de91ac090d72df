#!/usr/bin/env bash
# Runs a fixed set of the reference host's commands and keeps everything they write
# (standard output and error, exit code, every file) in one folder per command, so two
# builds can be compared byte for byte:
#   scripts/output-snapshot.sh BUILD_A /tmp/a && scripts/output-snapshot.sh BUILD_B /tmp/b
#   diff -r /tmp/a /tmp/b
# The computing times of the summary and of a fit, and the host's own path in --help, are masked.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: output-snapshot.sh BUILD_DIR OUT_DIR}" && pwd)
out=${2:?usage: output-snapshot.sh BUILD_DIR OUT_DIR}
host="$build/host/tevrak-host"
[ -x "$host" ] || { echo "no $host" >&2; exit 2; }
rm -rf "$out" && mkdir -p "$out"
out=$(cd "$out" && pwd)

run() { # name, arguments...
  local name=$1; shift
  local dir="$out/$name"
  mkdir -p "$dir/files"
  (cd "$dir/files" && "$host" "$@" >../stdout 2>../stderr; echo $? >../exit)
  sed -i -E -e 's/ in [0-9.e+-]+ s of computing/ in * s of computing/' \
      -e "s|$build|BUILD|g" -e 's/ evaluations in [0-9.]+ s/ evaluations in * s/' "$dir/stdout" "$dir/stderr"
}

# The inputs are read from one fixed place, so that snapshots of two work trees name the
# same paths.
examples=/tmp/tevrak-snapshot-inputs/examples
mkdir -p "$examples" && cp -r "$top/examples/." "$examples/"
run help --help
run simulate_default simulate
for scenario in "$examples"/*.toml; do
  base=$(basename "$scenario" .toml)
  run "simulate_$base" simulate "$scenario" --log "$base.log" --trace "$base.trace"
  run "sweep_$base" sweep "$scenario"
  run "explain_$base" explain --from "$scenario" --all
done
run simulate_interval simulate "$examples/drivetrain.toml" --interval 0.001
run sweep_default sweep
run sweep_compare sweep --list "5e6,270,,,,,,,,,,,0.15m,-0.15m" --compare "5e6,100,,,,,,,,,,,0.1m,-0.1m"
run list_set list --set C=5e6 --set DSBKLU=0.15m --set DSBKLL=-0.15m
run list_from list --from "$examples/drivetrain.toml" --set KVSC=20
run explain_list explain "5e6,270,,,,,,,,,,,0.15m,-0.15m" --mass 1,4
run explain_shifted explain "5e6,270,,,,,,,,,,0.15m,-0.15m"
run explain_json explain "5e6,270,,,,,,,,,,,0.15m,-0.15m" --mass 1,4 --json
run simulate_record simulate "$examples/drivetrain.toml" --record motor.v,gear.DF --name recorded
run catalogue catalogue
run catalogue_markdown catalogue --markdown
run fit_mesh fit "$examples/fit/mesh_quasistatic.csv" --fit C,DSBKLU,DSBKLL
run fit_damper fit "$examples/fit/damper.csv" --fit KVSC,KDGR --noise 5
run fit_mount fit "$examples/fit/mount_dynamic.csv" --fit C,KVSC
run fit_compare fit "$examples/fit/mesh_quasistatic.csv" --fit C,DSBKLU,DSBKLL --compare "1e5,,,,,,,,,,,,1m,-1m"
run modes_contact modes --region contact
run modes_time modes --at 0.1 --no-plot
run frf_linear frf --input motor --output load.v --f 1:1000:50:log --region contact
run frf_stepped frf --input motor --output load.v --f 20:80:3 --amplitude 40 --region contact --no-plot
run describe_default describe --amplitude 0.5e-3:5e-3:10
run describe_set describe --set C=1e5 --set DSBKLU=1e-3 --set DSBKLL=-1e-3 --amplitude 1.5e-3:20e-3:3 --no-plot
run bad_frf_input frf --input motr --output load.v --f 1:100:5
run bad_frf_range frf --input motor --output load.v --f 100:1:5
run bad_sweep_reference sweep --list "lod,20" --no-plot
run bad_describe_reference describe "lod,20" --amplitude 1e-3:2e-3:2 --no-plot
run bad_scenario simulate /nonexistent.toml
run bad_option simulate --intervall 1
echo "snapshot of $(find "$out" -type f | wc -l) files in $out"
