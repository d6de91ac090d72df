#!/usr/bin/env bash
# Installs what the project needs on a Debian machine, with apt-get; quick when all is
# there already. Run as root (or with sudo available).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

need=()
# dpkg-dev and file: dpkg-shlibdeps, with which CPack finds the Debian package's dependencies.
for package in cmake make g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev \
               libbenchmark-dev valgrind binutils dpkg-dev file; do
  dpkg -s "$package" >/dev/null 2>&1 || need+=("$package")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "install-deps: installing ${need[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${need[@]}"
fi

# The reference host's and the Windows build's own needs.
for extra in install-host-deps.sh install-windows-deps.sh; do
  if [ -x "$here/$extra" ] || [ -f "$here/$extra" ]; then bash "$here/$extra"; fi
done
