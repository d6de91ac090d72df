#!/usr/bin/env bash
# The Windows plug-in and host, built and proven on a Linux machine: cross-builds tevrak.dll
# and tevrak-host.exe (32-bit, MinGW-w64) with the __cdecl and the __stdcall convention,
# checks the export and import tables and the floating-point code, runs the Windows test
# host, the trajectory driver and the host's operating-system tests under Wine, compares
# each trajectory with the Linux build's, runs a table of commands through tevrak-host.exe
# and the Linux tevrak-host and compares what they print and write, and builds the
# release ZIP.
#
# Standalone: needs the tools of scripts/install-windows-deps.sh and nothing else, no
# display and no X server. The last line is "N passed, N failed" over the checks; the
# exit code is non-zero when a check failed.
#
# Folders, from the environment:
#   TEVRAK_WIN_BUILD        the cross builds and the Wine prefix   (default <repo>/build-windows)
#   TEVRAK_WIN_LINUX_BUILD  the Linux build of the comparison       (default <repo>/build-windows-linux)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=${TEVRAK_WIN_BUILD:-$top/build-windows}
linux=${TEVRAK_WIN_LINUX_BUILD:-$top/build-windows-linux}
jobs=$(nproc)
conventions=(cdecl stdcall)
passed=0
failed=0
failed_names=()
started_all=$SECONDS

mkdir -p "$root" "$linux"
logs="$root/logs"
mkdir -p "$logs"

# check NAME COMMAND...: runs the command with its output in a log; prints the log's end
# when it fails.
check() {
  local name=$1; shift
  local log="$logs/${name//[^A-Za-z0-9_.-]/_}.log"
  local started=$SECONDS
  if "$@" >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "--- $name: ok ($((SECONDS - started)) s)"
  else
    failed=$((failed + 1))
    failed_names+=("$name")
    echo "--- $name: FAILED ($((SECONDS - started)) s), log $log"
    tail -n 40 "$log" | sed 's/^/    /'
  fi
}

finish() {
  if [ $failed -gt 0 ]; then echo "failed: ${failed_names[*]}"; fi
  echo "test-windows: $((SECONDS - started_all)) s"
  echo "$passed passed, $failed failed"
  [ $failed -eq 0 ]
  exit
}

for tool in i686-w64-mingw32-g++ i686-w64-mingw32-objdump wine wineboot winepath cmake cpack; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "test-windows: $tool is missing; run scripts/install-windows-deps.sh"
    failed=$((failed + 1)); failed_names+=("tools")
    finish
  fi
done

# ---- Builds -----------------------------------------------------------------------------

# RelWithDebInfo without the debugging information: the same code, in less than half the
# build time (most of it goes into the debugging information of the host's header-only
# libraries).
no_debug_info=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")

cross_build() { # convention
  local dir="$root/$1" stdcall=OFF
  [ "$1" = stdcall ] && stdcall=ON
  cmake -S "$top" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo "${no_debug_info[@]}" -DTEVRAK_WERROR=ON -DTEVRAK_STDCALL=$stdcall \
        -DTEVRAK_BUILD_BENCH=OFF -DTEVRAK_BUILD_TESTS=ON &&
    cmake --build "$dir" -j"$jobs" --target tevrak tevrak_windows_test tevrak_trajectory \
        tevrak-host tevrak_os_test tevrak_child
}

linux_build() {
  cmake -S "$top" -B "$linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${no_debug_info[@]}" -DTEVRAK_WERROR=ON \
        -DTEVRAK_BUILD_BENCH=OFF -DTEVRAK_BUILD_TESTS=ON &&
    cmake --build "$linux" -j"$jobs" --target tevrak tevrak_trajectory tevrak_trajectory_compare \
        tevrak-host tevrak_host_compare
}

for convention in "${conventions[@]}"; do check "build-$convention" cross_build "$convention"; done
check build-linux linux_build

# ---- The DLL's tables and code ----------------------------------------------------------

dll_of() { echo "$root/$1/src/tevrak.dll"; }

# Exactly the five names, undecorated.
exports_check() { # convention
  local dll; dll=$(dll_of "$1")
  local names
  names=$(objdump -p "$dll" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                                   on && /^\t\[ *[0-9]+\] / {print $NF; next}
                                   on {on = 0}' | sort)
  echo "exports of $dll:"; echo "$names"
  [ "$names" = "$(printf '%s\n' GetVersionNumber ListNodeInfo2 UDCmodelOpt UDMInit UDMMain)" ]
}

# Only system DLLs: KERNEL32 and the C runtime (msvcrt, or the api-ms-win-* sets); the
# host also SHELL32 (the wide-character command line).
imports_check() { # convention
  local dll; dll=$(dll_of "$1")
  local exe="$root/$1/host/tevrak-host.exe"
  local dlls status=0
  dlls=$(objdump -p "$dll" | awk '/DLL Name:/ {print $3}')
  echo "imports of $dll:"; echo "$dlls"
  [ -n "$dlls" ] || return 1
  echo "$dlls" | grep -viqE '^(kernel32\.dll|msvcrt\.dll|api-ms-win-[a-z0-9-]+\.dll)$' && status=1
  [ -f "$exe" ] || { echo "$exe not built"; return 1; }
  dlls=$(objdump -p "$exe" | awk '/DLL Name:/ {print $3}')
  echo "imports of $exe:"; echo "$dlls"
  [ -n "$dlls" ] || return 1
  echo "$dlls" | grep -viqE '^(kernel32\.dll|msvcrt\.dll|shell32\.dll|api-ms-win-[a-z0-9-]+\.dll)$' && status=1
  # A 32-bit program: the exchange block carries its handles in 4 bytes.
  objdump -f "$exe" | grep -q 'file format pei-i386' || { echo "$exe is not a 32-bit program"; status=1; }
  return $status
}

# Doubles in SSE2: every plug-in source compiled with -msse2 -mfpmath=sse -ffp-contract=off,
# and no rounding x87 instruction in the plug-in's objects. (fld/fstp and fabs remain: the
# 32-bit calling convention returns doubles in st(0), and fabs is exact.)
sse2_check() { # convention
  local dir="$root/$1" status=0
  local sources
  sources=$(grep -o '"file": *"[^"]*"' "$dir/compile_commands.json" | sed 's/.*"\([^"]*\)"$/\1/' |
            grep "^$top/src/")
  [ -n "$sources" ] || { echo "no plug-in sources in compile_commands.json"; return 1; }
  local commands
  commands=$(grep '"command"' "$dir/compile_commands.json" | grep -- "-c $top/src/")
  for flag in -msse2 -mfpmath=sse -ffp-contract=off; do
    local without
    without=$(echo "$commands" | grep -vc -- "$flag")
    if [ "$without" -ne 0 ]; then echo "$without plug-in compile commands lack $flag"; status=1; fi
  done
  local objects
  objects=$(find "$dir/src" -name '*.obj')
  [ -n "$objects" ] || { echo "no plug-in objects"; return 1; }
  local x87
  # shellcheck disable=SC2086
  x87=$(i686-w64-mingw32-objdump -d --no-show-raw-insn $objects |
        awk '$2 ~ /^fi?(add|sub|subr|mul|div|divr|sqrt|prem|prem1|sin|cos|sincos|ptan|patan|yl2x|yl2xp1|2xm1|scale|rndint|xtract)[lsp]?$/')
  if [ -n "$x87" ]; then echo "x87 arithmetic in the plug-in:"; echo "$x87" | head -20; status=1; fi
  echo "$(echo "$objects" | wc -l) objects, no x87 arithmetic"
  return $status
}

for convention in "${conventions[@]}"; do
  if [ -f "$(dll_of "$convention")" ]; then
    check "exports-$convention" exports_check "$convention"
    check "imports-$convention" imports_check "$convention"
    check "sse2-$convention" sse2_check "$convention"
  fi
done

# ---- Wine -------------------------------------------------------------------------------

export WINEPREFIX="$root/wine-prefix" WINEDEBUG=-all WINEARCH=win32
# Unix file names and arguments are UTF-8 to Wine only in a UTF-8 locale.
export LC_ALL=C.UTF-8
# No crash debugger, no runtime installers: a failing program ends and reports.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY

wine_prefix() {
  if [ -f "$WINEPREFIX/system.reg" ]; then echo "prefix $WINEPREFIX exists"; return 0; fi
  timeout 600 wineboot -i && timeout 120 wineserver -w
}
check wine-prefix wine_prefix

# The test host's own summary line must say that nothing failed.
windows_host() { # convention
  local dir="$root/$1/tests/windows"
  [ -f "$dir/tevrak_windows_test.exe" ] || { echo "not built"; return 1; }
  (cd "$dir" && timeout 300 wine tevrak_windows_test.exe 2>"$dir/wine-stderr.txt") |
    tr -d '\r' | tee "$dir/result.txt"
  local status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] && tail -n 1 "$dir/result.txt" | grep -qE '^[0-9]+ passed, 0 failed$'
}

trajectory() { # convention
  local dir="$root/$1/tests/trajectory"
  [ -f "$dir/tevrak_trajectory.exe" ] || { echo "not built"; return 1; }
  if [ ! -f "$linux/trajectory-linux.txt" ]; then
    "$linux/tests/trajectory/tevrak_trajectory" "$linux/src/libtevrak.so" \
        "$linux/trajectory-linux.txt" || return 1
  fi
  (cd "$dir" && timeout 300 wine tevrak_trajectory.exe tevrak.dll trajectory-windows.txt \
       2>"$dir/wine-stderr.txt") || return 1
  "$linux/tests/trajectory/tevrak_trajectory_compare" "$linux/trajectory-linux.txt" \
      "$dir/trajectory-windows.txt"
}

rm -f "$linux/trajectory-linux.txt"
for convention in "${conventions[@]}"; do
  check "windows-host-$convention" windows_host "$convention"
  check "trajectory-$convention" trajectory "$convention"
done
for convention in "${conventions[@]}"; do
  sed -n 's/^\[FAILED\]/    &/p; s/^\([0-9]* passed, [0-9]* failed\)$/    windows-host-'"$convention"': \1/p' \
      "$root/$convention/tests/windows/result.txt" 2>/dev/null
  grep -h '^trajectory:' "$logs/trajectory-$convention.log" 2>/dev/null | sed 's/^/    '"$convention"' /'
done

# The host's operating-system layer on Windows: paths, files, programs, arguments.
os_layer() { # convention
  local dir="$root/$1/tests/windows"
  [ -f "$dir/tevrak_os_test.exe" ] || { echo "not built"; return 1; }
  rm -rf "$dir/os-scratch"; mkdir -p "$dir/os-scratch"
  (cd "$dir/os-scratch" && timeout 120 wine ../tevrak_os_test.exe ../tevrak_child.exe 2>"$dir/os-stderr.txt") |
    tr -d '\r' | tee "$dir/os-result.txt"
  [ "${PIPESTATUS[0]}" -eq 0 ] && tail -n 1 "$dir/os-result.txt" | grep -qE '^[0-9]+ passed, 0 failed$'
}
for convention in "${conventions[@]}"; do check "os-layer-$convention" os_layer "$convention"; done

# ---- The host: tevrak-host.exe against the Linux tevrak-host ----------------------------

# One command a line: NAME | COMPARISON | ARGUMENTS [|| ARGUMENTS ON WINDOWS]
#
# Both hosts run the command in a folder of their own that holds examples/ and inputs/
# (made below), each with its own plug-in (found beside tevrak-host.exe, in the build tree
# on Linux). Their exit codes must be equal, and standard output, standard error and every
# file written into the folder are compared by tevrak_host_compare (tests/windows): with
#   exact   the same text (backslashes read as slashes, the time of computing left out)
#           and the CSV to the bit: scenarios whose element laws the trajectory comparison
#           shows bit-exact on both platforms;
#   close   every CSV value within the other run's values around the same time, numbers in
#           texts within 1e-5: scenarios with laws through sinh, log, exp or pow, whose last
#           bits the two C runtimes round differently and the solver carries on;
#   reason  exact, but a message may end in a different system reason after "': ".
# ARGUMENTS are read as the shell reads them; @DIR@ is the folder (a Z:\ path on Windows).
host_cases=(
  "catalogue           | exact  | catalogue"
  "catalogue-markdown  | exact  | catalogue --markdown"
  "simulate-default    | exact  | simulate --no-plot"
  "simulate-drivetrain | exact  | simulate examples/drivetrain.toml --no-plot --out out --log out/run.log --trace trace.txt"
  "simulate-contact    | exact  | simulate examples/contact_pull.toml --no-plot"
  "simulate-vibration  | exact  | simulate examples/free_vibration.toml --no-plot --name vibration"
  "simulate-signals    | exact  | simulate examples/signals.toml --no-plot --log signals.log"
  "simulate-two-laws   | close  | simulate examples/two_laws.toml --no-plot"
  "sweep-default       | exact  | sweep --no-plot"
  "sweep-two-laws      | close  | sweep examples/two_laws.toml --ds -2e-3:2e-3 --no-plot"
  "sweep-set           | exact  | sweep --set C=1e5 --set KVSC=20 --set DSBKLU=1m --set DSBKLL=-1m --no-plot"
  "sweep-list          | exact  | sweep --list '1e5,20,,,,,,,,,,,1m,-1m,0,2' --points 50 --no-plot --out 'a b'"
  "spaces-non-ascii    | exact  | simulate 'inputs/a folder/Prüfstand ü.toml' --out 'out dir/ä' --no-plot || simulate 'inputs\a folder\Prüfstand ü.toml' --out 'out dir\ä' --no-plot"
  "drive-letter        | exact  | simulate @DIR@/examples/free_vibration.toml --out @DIR@/out --no-plot || simulate '@DIR@\examples\free_vibration.toml' --out '@DIR@\out' --no-plot"
  "sweep-compare       | exact  | sweep --list '5e6,270,,,,,,,,,,,0.15m,-0.15m' --compare '5e6,270,,,,,,,,,,,0.2m,-0.2m' --no-plot"
  "list                | exact  | list --set C=5e6 --set DSBKLU=0.15m --set DSBKLL=-0.15m"
  "list-warnings       | exact  | list --set C=5M --set DSBKLU=0.15m --set DSBKLL=0.15m"
  "explain             | exact  | explain '5e6,270,,,,,,,,,,,0.15m,-0.15m' --mass 2,6"
  "explain-all         | exact  | explain '1e5,abc,,x' --all"
  "explain-scenario    | exact  | explain --from examples/gear_mesh.toml"
  "explain-json        | exact  | explain '5e6,270,,,,,,,,,,0.15m,-0.15m' --mass 2,6 --json"
  "simulate-record     | exact  | simulate examples/drivetrain.toml --no-plot --record motor.v,gear.DF --name recorded"
  "fit-quasistatic     | close  | fit examples/fit/mesh_quasistatic.csv --fit C,CPGR,DSBKLU,DSBKLL --noise 3 --no-plot"
  "fit-damper          | close  | fit examples/fit/damper.csv --fit KVSC,KDGR --noise 5 --no-plot"
  "modes               | close  | modes --region contact --no-plot"
  "modes-time          | close  | modes --at 0.1 --no-plot"
  "frf-linear          | close  | frf --input motor --output load.v --f 1:1000:50:log --region contact --no-plot"
  "describe            | close  | describe --amplitude 0.5e-3:5e-3:10 --no-plot"
  "bad-frf-input       | exact  | frf --input motr --output load.v --f 1:100:5"
  "bad-syntax          | exact  | simulate inputs/bad_syntax.toml"
  "bad-parameter       | exact  | simulate inputs/bad_parameter.toml"
  "bad-reference       | exact  | simulate inputs/bad_reference.toml"
  "missing-scenario    | exact  | simulate inputs/missing.toml"
  "out-is-a-file       | exact  | simulate --no-plot --out examples/drivetrain.toml"
  "unknown-command     | exact  | frobnicate"
  "bad-option          | exact  | sweep --points 3"
  "bad-range           | exact  | sweep --ds 1:0"
  "bad-list-name       | exact  | list --set CQ=1"
  "bad-fit-parameter   | exact  | fit examples/fit/damper.csv --fit CX"
  "missing-fit-data    | exact  | fit inputs/missing.csv --fit C"
  "missing-plugin      | reason | --plugin inputs/nothing catalogue"
)
# Every example is simulated: one that the table does not name is added as exact (mark it
# close in the table when its laws go through sinh, log, exp or pow).
for example in "$top"/examples/*.toml; do
  stem=$(basename "$example" .toml)
  [[ "${host_cases[*]}" == *"simulate examples/$stem.toml"* ]] ||
    host_cases+=("simulate-$stem | exact | simulate examples/$stem.toml --no-plot")
done
# With the __stdcall build (the callbacks in that convention too): a few of them.
stdcall_cases=(catalogue simulate-signals sweep-default)

host_inputs="$root/host-inputs"
make_host_inputs() {
  rm -rf "$host_inputs"; mkdir -p "$host_inputs/inputs/a folder"
  cp -r "$top/examples" "$host_inputs/examples"
  local sample="$top/examples/free_vibration.toml"
  cp "$sample" "$host_inputs/inputs/a folder/Prüfstand ü.toml"
  sed 's/^mass = 1.0/mass = 1.0 kg/' "$sample" >"$host_inputs/inputs/bad_syntax.toml"
  sed 's/^set = { C = /set = { CC = /' "$sample" >"$host_inputs/inputs/bad_parameter.toml"
  sed 's/^set = { C = 1e4/set = { C = "stiffness"/' "$sample" >"$host_inputs/inputs/bad_reference.toml"
  ! cmp -s "$sample" "$host_inputs/inputs/bad_syntax.toml" &&
    ! cmp -s "$sample" "$host_inputs/inputs/bad_parameter.toml" &&
    ! cmp -s "$sample" "$host_inputs/inputs/bad_reference.toml"
}

# run_host PLATFORM FOLDER ARGUMENTS...: runs one host in FOLDER/run.
run_host() {
  local platform=$1 folder=$2; shift 2
  rm -rf "$folder"; mkdir -p "$folder"
  cp -r "$host_inputs" "$folder/run"
  local dir="$folder/run" shown
  [ "$platform" = linux ] && shown=$dir || shown=$(winepath -w "$dir" 2>/dev/null)
  echo "$shown" >"$folder/shown-folder.txt"
  local arguments=("${@//@DIR@/$shown}")
  local status=0
  if [ "$platform" = linux ]; then
    (cd "$dir" && timeout 300 "$linux/host/tevrak-host" "${arguments[@]}" >"$folder/stdout.txt" 2>"$folder/stderr.txt") ||
      status=$?
  else
    (cd "$dir" && timeout 300 wine "$root/$platform/host/tevrak-host.exe" "${arguments[@]}" \
         >"$folder/stdout.txt" 2>"$folder/stderr.txt") || status=$?
  fi
  echo "$status" >"$folder/status.txt"
}

# host_case CONVENTION ENTRY: one line of the table through both hosts, compared.
host_case() {
  local convention=$1 name mode rest
  IFS='|' read -r name mode rest <<<"$2"
  name=$(echo $name); mode=$(echo $mode)
  local linux_text=${rest%%||*} windows_text=$rest
  [[ $rest == *"||"* ]] && windows_text=${rest#*||}
  local -a linux_arguments windows_arguments
  eval "linux_arguments=($linux_text)"
  eval "windows_arguments=($windows_text)"
  local work="$root/host-cases/$convention/$name"
  echo "tevrak-host ${linux_arguments[*]}"
  echo "tevrak-host.exe ${windows_arguments[*]}"
  run_host linux "$work/linux" "${linux_arguments[@]}"
  run_host "$convention" "$work/windows" "${windows_arguments[@]}"
  local flags=(--mask "$(cat "$work/linux/shown-folder.txt")" --mask "$(cat "$work/windows/shown-folder.txt")")
  [ "$mode" = close ] && flags+=(--close)
  [ "$mode" = reason ] && flags+=(--reason)
  local status=0 a b
  a=$(cat "$work/linux/status.txt"); b=$(cat "$work/windows/status.txt")
  echo "exit codes: Linux $a, Windows $b"
  [ "$a" = "$b" ] || status=1
  for stream in stdout stderr; do
    "$linux/tests/windows/tevrak_host_compare" "${flags[@]}" "$work/linux/$stream.txt" "$work/windows/$stream.txt" ||
      status=1
  done
  local linux_files windows_files file
  linux_files=$(cd "$work/linux/run" && find . -type f ! -path './examples/*' ! -path './inputs/*' | sort)
  windows_files=$(cd "$work/windows/run" && find . -type f ! -path './examples/*' ! -path './inputs/*' | sort)
  if [ "$linux_files" != "$windows_files" ]; then
    echo "written on Linux:"; echo "$linux_files"; echo "written on Windows:"; echo "$windows_files"
    status=1
  fi
  while IFS= read -r file; do
    [ -n "$file" ] && [ -f "$work/windows/run/$file" ] || continue
    "$linux/tests/windows/tevrak_host_compare" "${flags[@]}" "$work/linux/run/$file" "$work/windows/run/$file" ||
      status=1
  done <<<"$linux_files"
  return $status
}

check host-inputs make_host_inputs
if [ -x "$linux/host/tevrak-host" ] && [ -x "$linux/tests/windows/tevrak_host_compare" ] &&
   [ -f "$host_inputs/inputs/bad_reference.toml" ]; then
  for entry in "${host_cases[@]}"; do
    name=$(echo ${entry%%|*})
    check "host-cdecl-$name" host_case cdecl "$entry"
  done
  for entry in "${host_cases[@]}"; do
    name=$(echo ${entry%%|*})
    [[ " ${stdcall_cases[*]} " == *" $name "* ]] && check "host-stdcall-$name" host_case stdcall "$entry"
  done
else
  check host-cases false
fi
grep -h 'rows of' "$logs"/host-*.log 2>/dev/null | sed 's/^/    /'

# The comparer sees what it must: a changed last digit when the CSV must be the same
# bits, a value off by 1e-4 of its column or a changed word when close is enough, and it
# lets a difference far below its tolerance pass.
comparer_check() {
  local case_dir="$root/host-cases/cdecl/simulate-two-laws/linux"
  local csv="$case_dir/run/two_laws.csv" summary="$case_dir/stdout.txt" t="$root/comparer-check"
  local compare="$linux/tests/windows/tevrak_host_compare"
  [ -f "$csv" ] && [ -f "$summary" ] || { echo "no output of simulate-two-laws"; return 1; }
  rm -rf "$t"; mkdir -p "$t/small" "$t/large"
  awk -F, -v OFS=, 'NR == 100 {$2 = sprintf("%.12g", $2 * (1 + 1e-9))} {print}' "$csv" >"$t/small/two_laws.csv"
  awk -F, -v OFS=, 'NR == 100 {$2 = sprintf("%.12g", $2 + 4e-5)} {print}' "$csv" >"$t/large/two_laws.csv"
  sed 's/ 618 / 619 /; s/steps accepted \([0-9]*\)/steps accepted \1.0000001/' "$summary" >"$t/small/stdout.txt"
  sed 's/steps accepted/steps taken/' "$summary" >"$t/large/stdout.txt"
  ! cmp -s "$csv" "$t/small/two_laws.csv" && ! cmp -s "$summary" "$t/small/stdout.txt" || return 1
  ! "$compare" "$csv" "$t/small/two_laws.csv" && "$compare" --close "$csv" "$t/small/two_laws.csv" &&
    ! "$compare" --close "$csv" "$t/large/two_laws.csv" &&
    ! "$compare" "$summary" "$t/small/stdout.txt" && "$compare" --close "$summary" "$t/small/stdout.txt" &&
    ! "$compare" --close "$summary" "$t/large/stdout.txt"
}
check comparer comparer_check

# Plots on Windows: without gnuplot on PATH the CSV and the script are written and the
# summary says where; with a gnuplot on PATH (a stand-in that writes the pictures the
# script names) it is run without a shell and the pictures are put in place.
plot_skipped() {
  local work="$root/host-plots/skipped"
  rm -rf "$work"; mkdir -p "$root/host-plots"; cp -r "$host_inputs" "$work"
  (cd "$work" && env -u WINEPATH timeout 120 wine "$root/cdecl/host/tevrak-host.exe" simulate \
       examples/free_vibration.toml --out out >stdout.txt 2>stderr.txt) || return 1
  tr -d '\r' <"$work/stdout.txt"
  grep -qF 'gnuplot was not found on PATH: plot skipped' "$work/stdout.txt" &&
    grep -qF 'out\free_vibration.gp' "$work/stdout.txt" &&
    [ -f "$work/out/free_vibration.gp" ] && [ -f "$work/out/free_vibration.csv" ] &&
    [ ! -e "$work/out/free_vibration.png" ] && [ -z "$(ls -A "$work/out" | grep '\.tmp\.')" ]
}

plot_drawn() {
  local work="$root/host-plots/drawn" stand_in="$root/host-plots/stand-in gnuplot ü"
  rm -rf "$work" "$stand_in"; mkdir -p "$stand_in"; cp -r "$host_inputs" "$work"
  cp "$root/cdecl/tests/windows/tevrak_child.exe" "$stand_in/gnuplot.exe"
  (cd "$work" && WINEPATH=$(winepath -w "$stand_in") timeout 120 wine "$root/cdecl/host/tevrak-host.exe" \
       simulate 'inputs\a folder\Prüfstand ü.toml' --out 'out dir\ä' >stdout.txt 2>stderr.txt) || return 1
  tr -d '\r' <"$work/stdout.txt"
  local out="$work/out dir/ä" tries=0
  # Wine closes the handles of the program that ended (here the log of its output, which
  # the host removed) a moment later.
  while [ -n "$(ls -A "$out" | grep '\.tmp\.')" ] && [ $tries -lt 20 ]; do sleep 0.25; tries=$((tries + 1)); done
  ls -A "$out"
  grep -qF 'wrote out dir\ä\Prüfstand ü.png' "$work/stdout.txt" &&
    grep -qF 'wrote out dir\ä\Prüfstand ü.svg' "$work/stdout.txt" &&
    [ "$(head -c 4 "$out/Prüfstand ü.png" | tail -c 3)" = PNG ] && grep -q '<svg>' "$out/Prüfstand ü.svg" &&
    [ -f "$out/Prüfstand ü.gp" ] && [ -z "$(ls -A "$out" | grep '\.tmp\.')" ]
}

if [ -f "$root/cdecl/host/tevrak-host.exe" ] && [ -d "$host_inputs" ]; then
  check plot-without-gnuplot plot_skipped
  check plot-with-gnuplot plot_drawn
fi

# ---- The release package ----------------------------------------------------------------

package_check() {
  local dir="$root/cdecl" stage="$root/cdecl/install-check"
  rm -rf "$stage"
  cmake --install "$dir" --prefix "$stage" || return 1
  local file
  for file in tevrak.dll tevrak-host.exe docs/windows.md examples/drivetrain.toml; do
    [ -f "$stage/$file" ] || { echo "cmake --install: $file missing"; return 1; }
  done
  (cd "$dir" && cpack -G ZIP) || return 1
  local zip
  zip=$(ls -t "$dir"/tevrak-*.zip 2>/dev/null | head -n 1)
  [ -n "$zip" ] || { echo "no ZIP"; return 1; }
  local listing
  listing=$(cmake -E tar tf "$zip")
  echo "$zip:"; echo "$listing"
  local wanted=(tevrak.dll tevrak-host.exe build-info.txt docs/windows.md)
  [ -f "$top/README.md" ] && wanted+=(README.md)
  for file in "$top"/docs/*.md "$top"/examples/*.toml "$top"/examples/*/*.csv; do
    [ -f "$file" ] && wanted+=("${file#"$top"/}")
  done
  for file in "${wanted[@]}"; do
    echo "$listing" | grep -q "/$file\$" || { echo "ZIP lacks $file"; return 1; }
  done
  # As a user unpacks it: the host beside the DLL runs an example.
  local unpacked="$root/cdecl/zip-check"
  rm -rf "$unpacked"; mkdir -p "$unpacked"
  (cd "$unpacked" && cmake -E tar xf "$zip") || return 1
  local top_folder
  top_folder=$(find "$unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  # Its README is the one for Windows users, not the clone's.
  grep -q '^# tevrak for Windows' "$top_folder/README.md" || { echo "the ZIP's README is not the Windows one"; return 1; }
  (cd "$top_folder" && timeout 120 wine tevrak-host.exe simulate examples/drivetrain.toml --no-plot --out out) |
    tr -d '\r' | tee "$unpacked/summary.txt"
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  "$linux/host/tevrak-host" simulate "$top/examples/drivetrain.toml" --no-plot --out "$unpacked/linux" >/dev/null &&
    cmp "$top_folder/out/drivetrain.csv" "$unpacked/linux/drivetrain.csv"
}
check package package_check

finish
