#!/usr/bin/env bash
# install_test.sh KIND BUILD_DIR HOST VERSION: the host outside its build tree, run from
# another folder.
#   prefix   cmake --install into a temporary prefix: the host on PATH finds its plug-in and
#            its examples, simulates the default and an installed example into the current
#            folder; a plug-in in the current folder or on LD_LIBRARY_PATH is never loaded.
#   symlink  the build's host started through symbolic links, by a relative name and on PATH.
#   deb      the Debian package: its fields and files, and its host unpacked and run.
set -euo pipefail
kind=$1 build=$2 host=$3 version=$4
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tevrak-install-$kind.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/elsewhere"
cd "$tmp/elsewhere"

fail() { echo "FAILED: $*" >&2; exit 1; }
# Runs the command; fails unless it exits with the code given.
expect() { # code, command...
  local code=$1; shift
  local status=0
  "$@" >"$tmp/out.txt" 2>&1 || status=$?
  [ "$status" -eq "$code" ] || { cat "$tmp/out.txt" >&2; fail "exit $status, not $code: $*"; }
}
# Fails unless the last command's output holds the text.
said() { grep -qF -- "$1" "$tmp/out.txt" || { cat "$tmp/out.txt" >&2; fail "no '$1' in the output"; }; }

case "$kind" in
prefix)
  prefix="$tmp/prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  for file in bin/tevrak-host lib/tevrak/libtevrak.so share/tevrak/README.md share/tevrak/docs/host.md \
              share/tevrak/examples/drivetrain.toml share/tevrak/examples/fit/damper.csv \
              share/tevrak/python/pyproject.toml; do
    [ -f "$prefix/$file" ] || fail "cmake --install: $file missing"
  done
  export PATH="$prefix/bin:$PATH"
  expect 0 tevrak-host catalogue; said "TR1"
  expect 0 tevrak-host --help; said "Example scenarios to start from: $prefix/share/tevrak/examples"
  expect 0 tevrak-host simulate --no-plot; said "wrote ./drivetrain.csv"
  [ -s drivetrain.csv ] || fail "simulate wrote no drivetrain.csv in the current folder"
  expect 0 tevrak-host simulate "$prefix/share/tevrak/examples/signals.toml" --out runs --no-plot
  [ -s runs/signals.csv ] || fail "no runs/signals.csv"
  # Neither a file of the plug-in's name in the current folder nor a search path is used.
  echo "not a library" > libtevrak.so
  expect 0 env LD_LIBRARY_PATH="$PWD" tevrak-host catalogue
  mv "$prefix/lib/tevrak/libtevrak.so" "$tmp/moved.so"
  expect 2 env LD_LIBRARY_PATH="$PWD" tevrak-host catalogue
  said "cannot load plug-in '$prefix/lib/tevrak/libtevrak.so'"
  # An explicit --plugin is loaded.
  expect 0 tevrak-host --plugin "$tmp/moved.so" catalogue
  ;;
symlink)
  mkdir -p "$tmp/links"
  ln -s "$host" "$tmp/links/first"
  ln -s "$tmp/links/first" "$tmp/links/tevrak-host"  # a link to a link
  cd "$tmp/links"
  expect 0 ./tevrak-host catalogue; said "TR1"
  cd "$tmp/elsewhere"
  expect 0 ../links/first catalogue
  expect 0 env PATH="$tmp/links:$PATH" tevrak-host simulate --no-plot
  [ -s drivetrain.csv ] || fail "simulate through the link wrote no drivetrain.csv"
  ;;
deb)
  command -v dpkg-deb >/dev/null || { echo "dpkg-deb not installed: nothing to check"; exit 0; }
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/package" >"$tmp/cpack.txt" 2>&1 \
    || { cat "$tmp/cpack.txt" >&2; fail "cpack -G DEB"; }
  deb=$(ls "$tmp"/package/tevrak_*.deb)
  [ "$(dpkg-deb -f "$deb" Package)" = tevrak ] || fail "Package is not tevrak"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || fail "Version is not $version-1"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
  dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "Depends names no libc6"
  dpkg-deb -c "$deb" | awk '{print $6}' > "$tmp/contents.txt"
  for file in ./usr/bin/tevrak-host ./usr/lib/tevrak/libtevrak.so ./usr/share/tevrak/README.md \
              ./usr/share/tevrak/docs/host.md ./usr/share/tevrak/examples/drivetrain.toml; do
    grep -qxF "$file" "$tmp/contents.txt" || fail "the package holds no $file"
  done
  ! grep -v '^\./usr/' "$tmp/contents.txt" | grep -qv '^\./$' || fail "the package holds files outside /usr"
  dpkg -x "$deb" "$tmp/root"
  expect 0 "$tmp/root/usr/bin/tevrak-host" catalogue; said "TR1"
  expect 0 "$tmp/root/usr/bin/tevrak-host" simulate "$tmp/root/usr/share/tevrak/examples/free_vibration.toml" --no-plot
  ;;
*) fail "unknown kind $kind" ;;
esac
echo "install $kind: passed"
