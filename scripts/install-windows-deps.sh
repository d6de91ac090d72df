#!/usr/bin/env bash
# Installs what the Windows build and its tests need on a Debian machine: the MinGW-w64
# cross compiler for 32-bit Windows (i686) and Wine with its 32-bit part, which needs the
# i386 architecture. Quick and silent when everything is there already. Run as root (or
# with sudo available); never asks anything.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

packages=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386)
need=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || need+=("$package")
done
[ ${#need[@]} -eq 0 ] && exit 0

echo "install-windows-deps: installing ${need[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${need[@]}"
