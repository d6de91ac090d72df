#!/usr/bin/env bash
# The Windows plug-in, built and proven on a Linux machine: cross-builds tevrak.dll (32-bit,
# MinGW-w64) with the __cdecl and the __stdcall convention, checks the export and import
# tables and the floating-point code, runs the Windows test host and the trajectory driver
# under Wine, compares each trajectory with the Linux build's, and builds the release ZIP.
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

for tool in i686-w64-mingw32-g++ i686-w64-mingw32-objdump wine wineboot cmake cpack; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "test-windows: $tool is missing; run scripts/install-windows-deps.sh"
    failed=$((failed + 1)); failed_names+=("tools")
    finish
  fi
done

# ---- Builds -----------------------------------------------------------------------------

cross_build() { # convention
  local dir="$root/$1" stdcall=OFF
  [ "$1" = stdcall ] && stdcall=ON
  cmake -S "$top" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEVRAK_WERROR=ON -DTEVRAK_STDCALL=$stdcall \
        -DTEVRAK_BUILD_BENCH=OFF -DTEVRAK_BUILD_TESTS=ON &&
    cmake --build "$dir" -j"$jobs" --target tevrak tevrak_windows_test tevrak_trajectory
}

linux_build() {
  cmake -S "$top" -B "$linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEVRAK_WERROR=ON \
        -DTEVRAK_BUILD_BENCH=OFF -DTEVRAK_BUILD_TESTS=ON &&
    cmake --build "$linux" -j"$jobs" --target tevrak tevrak_trajectory tevrak_trajectory_compare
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

# Only system DLLs: KERNEL32 and the C runtime (msvcrt, or the api-ms-win-* sets).
imports_check() { # convention
  local dll; dll=$(dll_of "$1")
  local dlls
  dlls=$(objdump -p "$dll" | awk '/DLL Name:/ {print $3}')
  echo "imports of $dll:"; echo "$dlls"
  [ -n "$dlls" ] || return 1
  ! echo "$dlls" | grep -viqE '^(kernel32\.dll|msvcrt\.dll|api-ms-win-[a-z0-9-]+\.dll)$'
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

# ---- The release package ----------------------------------------------------------------

package_check() {
  local dir="$root/cdecl" stage="$root/cdecl/install-check"
  rm -rf "$stage"
  cmake --install "$dir" --prefix "$stage" || return 1
  local file
  for file in tevrak.dll docs/windows.md; do
    [ -f "$stage/$file" ] || { echo "cmake --install: $file missing"; return 1; }
  done
  (cd "$dir" && cpack -G ZIP) || return 1
  local zip
  zip=$(ls -t "$dir"/tevrak-*.zip 2>/dev/null | head -n 1)
  [ -n "$zip" ] || { echo "no ZIP"; return 1; }
  local listing
  listing=$(cmake -E tar tf "$zip")
  echo "$zip:"; echo "$listing"
  local wanted=(tevrak.dll docs/windows.md)
  [ -f "$top/README.md" ] && wanted+=(README.md)
  [ -f "$top/docs/parameters.md" ] && wanted+=(docs/parameters.md)
  for file in "${wanted[@]}"; do
    echo "$listing" | grep -q "/$file\$" || { echo "ZIP lacks $file"; return 1; }
  done
}
check package package_check

finish
