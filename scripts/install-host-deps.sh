#!/usr/bin/env bash
# Installs what the reference host needs on a Debian machine: toml++ (scenario files),
# CLI11 (the command line), Eigen (sparse Newton systems, least-squares fits), SUNDIALS
# (the independent IDA solver of the cross-check) and gnuplot (plots; without it the host
# still writes its CSV and says the plot was skipped), GNU parallel (the test that runs a
# study's shards through it; skipped without it), and Debian's Python with numpy,
# pandas, pytest and matplotlib for the Python package in python/ and its tests. Quick
# when all are there already. Run as root or with sudo available.
set -euo pipefail

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

need=()
for package in libtomlplusplus-dev libcli11-dev libeigen3-dev libsundials-dev gnuplot-nox parallel \
    python3 python3-numpy python3-pandas python3-pytest python3-matplotlib python3-setuptools python3-wheel python3-pip; do
  dpkg -s "$package" >/dev/null 2>&1 || need+=("$package")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "install-host-deps: installing ${need[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${need[@]}"
fi
